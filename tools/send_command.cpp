// SPDX-License-Identifier: Apache-2.0
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/ndi/ndi_runtime.h"
#include "tools/arg_reader.h"
#include "tools/commands.h"
#include "tools/loud_noise.h"
#include "tools/send_script.h"
#include "tools/test_pattern.h"
#include "tools/tone_source.h"
#include "tools/wav_file.h"

namespace tessaly::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Publishes a test source and feeds it frame by frame until the time is up, the script ends or a
// stop is requested. RunSend parses the options, turns a run without a script into one endless
// segment, and plays the segments through TestSource, which owns the NDI sender, the picture and a
// thread that prints received metadata. In each frame the picture goes first and the sound second,
// because SendAudio blocks and so sets the pace. Where no sound is sent, FramePacer does the
// waiting.
struct SendOptions {
    std::string name;
    // Empty means no time limit.
    std::optional<double> seconds;
    // -10 dBFS reads -6 dBu on a meter: inside its OK zone with the default thresholds,
    // so a first try with no options shows "OK AUDIO".
    AudioOption audio{AudioOption::Kind::Tone, -10.0, kDefaultToneHz};
    // Empty takes the count from the WAV file, or 2 without one.
    std::optional<int> channels;
    // Used only without --wav; a file brings its own rate.
    int rate = 48000;
    VideoOption video{true, 1280, 720};
    FrameRate fps{25, 1};
    NdiFourCC fourcc = kNdiFourCC_UYVY;
    // Empty gives the picture's width divided by its height.
    std::optional<double> aspect;
    Tally tally = Tally::None;
    std::vector<ScriptSegment> script;
    std::string wavPath;
    bool loop = false;          // run the script again and again
    bool printSegments = false; // a line as each script segment starts
};

// "16/9" splits at the first separator and gives 16 / 9 = 1.7778. The numbers go through
// ParseSeconds, so they take the same form as a --seconds value.
std::optional<double> ParseAspect(const std::string& text) {
    // "1.7778", or a ratio such as "16/9" or "16:9".
    auto sep = text.find_first_of("/:");
    if (sep == std::string::npos) return ParseSeconds(text);
    auto a = ParseSeconds(text.substr(0, sep)), b = ParseSeconds(text.substr(sep + 1));
    if (!a || !b) return std::nullopt;
    return *a / *b;
}

// Parses the option's value into out. On failure out keeps its default and the message goes to the
// reader, which ends the loop in ParseOptions.
template <typename T>
void Take(ArgReader& in, const std::string& option, Result<T> (*parse)(std::string_view), T& out) {
    auto v = in.Value(option);
    if (!v) return;
    auto r = parse(*v);
    if (r)
        out = *r;
    else
        in.Fail(r.error());
}

// Stops at the first failure and passes its message out through error. An option given twice takes
// its later value. The checks after the loop each ask Failed() first, so they cannot cover up an
// earlier message.
bool ParseOptions(const std::vector<std::string>& args, SendOptions& o, std::string& error) {
    ArgReader in(args);
    while (!in.Done() && !in.Failed()) {
        const std::string& arg = in.Next();
        if (arg == "--name") {
            if (auto v = in.Value(arg)) o.name = *v;
        } else if (arg == "--seconds") {
            if (auto v = in.Value(arg)) {
                o.seconds = ParseSeconds(*v);
                if (!o.seconds) in.Fail("bad --seconds: " + *v);
            }
        } else if (arg == "--audio") {
            Take(in, arg, ParseAudioOption, o.audio);
        } else if (arg == "--channels") {
            // Zero stands for "nothing parsed", so a failed parse leaves o.channels empty.
            int n = 0;
            Take(in, arg, ParseChannelCount, n);
            if (n) o.channels = n;
        } else if (arg == "--rate") {
            Take(in, arg, ParseSampleRate, o.rate);
        } else if (arg == "--video") {
            Take(in, arg, ParseVideoOption, o.video);
        } else if (arg == "--fps") {
            Take(in, arg, ParseFrameRate, o.fps);
        } else if (arg == "--fourcc") {
            Take(in, arg, ParseFourCC, o.fourcc);
        } else if (arg == "--aspect") {
            if (auto v = in.Value(arg)) {
                o.aspect = ParseAspect(*v);
                if (!o.aspect) in.Fail("bad --aspect: " + *v);
            }
        } else if (arg == "--tally") {
            Take(in, arg, ParseTally, o.tally);
        } else if (arg == "--script") {
            Take(in, arg, ParseScript, o.script);
        } else if (arg == "--loop") {
            o.loop = true;
        } else if (arg == "--print-segments") {
            o.printSegments = true;
        } else if (arg == "--wav") {
            if (auto v = in.Value(arg)) o.wavPath = *v;
        } else {
            in.Fail("unknown option " + arg);
        }
    }
    if (!in.Failed() && o.name.empty()) in.Fail("--name is required");
    if (!in.Failed() && o.loop && o.script.empty()) in.Fail("--loop needs a --script");
    if (!in.Failed() && o.printSegments && o.script.empty())
        in.Fail("--print-segments needs a --script");
    error = in.Error();
    return !in.Failed();
}

const char* SegmentName(ScriptSegment::Kind kind) {
    switch (kind) {
    case ScriptSegment::Kind::Tone:
        return "tone";
    case ScriptSegment::Kind::Loud:
        return "loud";
    case ScriptSegment::Kind::Silence:
        return "silence";
    case ScriptSegment::Kind::None:
        return "none";
    case ScriptSegment::Kind::Gone:
        return "gone";
    case ScriptSegment::Kind::Still:
        return "still";
    case ScriptSegment::Kind::Black:
        return "black";
    case ScriptSegment::Kind::NoVideo:
        return "novideo";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new kind lacks a name.
    return "?";
}

// "segment: still 2026-06-12T03:13:21.000Z": what starts now, by the wall clock (UTC, to
// the millisecond), so that a test can line a meter's event times up with it.
void PrintSegmentStart(ScriptSegment::Kind kind) {
    // The clock is read once and then split, so the second and its milliseconds cannot disagree:
    // 1500 ms gives second 1 and ".500".
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::printf("segment: %s %s.%03dZ\n", SegmentName(kind), text, int(ms % 1000));
}

// Paces the loop when no audio frame does (the runtime's audio clock is the pacing
// otherwise).
class FramePacer {
public:
    // Called as each segment starts, so that time spent elsewhere does not count as delay to be
    // caught up.
    void Reset() { next_ = Clock::now(); }
    // Adds one frame to the previous due time and not to the present, so oversleeping does not add
    // up: at 25/1 the due times stay 40 ms apart. When it is already late, sleep_until returns at
    // once.
    void Wait(const FrameRate& fps) {
        next_ += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(fps.denominator) / fps.numerator));
        std::this_thread::sleep_until(next_);
    }

private:
    Clock::time_point next_ = Clock::now();
};

// One source that can be withdrawn and published again; the pattern and its frame counter live on
// in between. It keeps a reference to the options, which must outlive it.
class TestSource {
public:
    // With video off there is no pattern, and SendVideo then does nothing.
    explicit TestSource(const SendOptions& o) : o_(o) {
        if (o.video.enabled)
            pattern_ = std::make_unique<TestPattern>(o.video.width, o.video.height, o.fourcc);
    }
    // The thread must be joined here at the latest: destroying a joinable std::thread ends the
    // program.
    ~TestSource() { Withdraw(); }

    // Call it only while withdrawn, since assigning to a thread that is still joinable ends the
    // program. On failure no thread is started and sender_ stays null, so Live() is false.
    bool Publish() {
        NdiSendSettings settings;
        settings.name = o_.name.c_str();
        // Only audio sends are clocked, so a frame with both picture and sound waits once and not
        // twice.
        settings.clock_audio = true;
        settings.clock_video = false;
        sender_ = NDIlib_send_create(&settings);
        if (!sender_) return false;
        // Cleared before the thread starts; left over from Withdraw, it would end the new thread
        // at once.
        stopPrinting_ = false;
        printer_ = std::thread([this] { PrintReceivedMetadata(); });
        return true;
    }
    // The thread is joined before the sender is destroyed, because it captures from that sender.
    // This can take about 100 ms, the length of one capture wait. A second call finds nothing left
    // to do.
    void Withdraw() {
        if (printer_.joinable()) {
            stopPrinting_ = true;
            printer_.join();
        }
        if (sender_) NDIlib_send_destroy(sender_);
        sender_ = nullptr;
    }

    enum class Picture { Moving, Still, Black };
    // Still sends the existing buffer again and renders only if there is none yet. frame_ advances
    // only when Render is called, so movement resumes where it stopped.
    void SendVideo(Picture picture = Picture::Moving) {
        if (!pattern_ || !sender_) return;
        if (picture == Picture::Black)
            pattern_->RenderBlack();
        else if (picture == Picture::Moving || !pattern_->Rendered())
            pattern_->Render(frame_++);
        NdiVideoFrame v;
        v.width = pattern_->Width();
        v.height = pattern_->Height();
        v.fourcc = o_.fourcc;
        v.frame_rate_n = o_.fps.numerator;
        v.frame_rate_d = o_.fps.denominator;
        v.aspect_ratio = float(o_.aspect.value_or(double(v.width) / v.height));
        v.frame_format = kNdiFormatProgressive;
        v.data = const_cast<uint8_t*>(pattern_->Data());
        v.line_stride = pattern_->LineStride();
        // This is the synchronous send: it is done with the pattern's buffer on return, so the
        // next frame may be rendered over it.
        NDIlib_send_send_video_v2(sender_, &v);
    }

    // Blocks for the frame's duration (the runtime's audio clock).
    void SendAudio(int rate, int channels, int samples,
                   const std::function<void(float*, int, int)>& fill) {
        // Bytes from one channel to the next: 1920 samples make 7680. The channels lie one after
        // another in audio_.
        size_t stride = size_t(samples) * sizeof(float);
        // The size is the same for each frame of a run, so memory is allocated for the first one
        // only.
        audio_.resize(size_t(channels) * size_t(samples));
        fill(audio_.data(), int(stride), samples);
        NdiAudioFrame a;
        a.sample_rate = rate;
        a.channels = channels;
        a.samples = samples;
        a.data = audio_.data();
        a.channel_stride = int(stride);
        NDIlib_send_send_audio_v2(sender_, &a);
    }

    void SendTally() {
        if (!sender_) return;
        std::string text = TallyEchoText(o_.tally);
        NdiMetadataFrame m;
        m.data = text.data();
        m.length = int(text.size());
        NDIlib_send_send_metadata(sender_, &m);
    }

    bool Live() const { return sender_ != nullptr; }

private:
    // On a thread of its own, so that a receiver flooding metadata (or a slow terminal)
    // never slows the frames; what piles up meanwhile is bounded by the runtime, which
    // drops the oldest.
    void PrintReceivedMetadata() {
        NdiMetadataFrame m;
        while (!stopPrinting_) {
            // The timeout bounds how long Withdraw waits for the join, as stopPrinting_ is looked
            // at between captures.
            if (NDIlib_send_capture(sender_, &m, 100) != kNdiFrameMetadata) continue;
            std::printf("metadata: %s\n",
                        EscapeLineFeeds(std::string_view(m.data, size_t(m.length))).c_str());
            NDIlib_send_free_metadata(sender_, &m);
        }
    }

    const SendOptions& o_;
    NdiSender* sender_ = nullptr;
    std::unique_ptr<TestPattern> pattern_;
    std::vector<float> audio_;
    uint64_t frame_ = 0;
    std::thread printer_;
    // Atomic because the sending thread sets it while the printing thread reads it.
    std::atomic<bool> stopPrinting_{false};
};

} // namespace

// Returns 2 for bad options or an unreadable WAV file, 1 when the source cannot be published, and
// 0 once the run has ended, by a stop request too.
int RunSend(const std::vector<std::string>& args) {
    SendOptions o;
    std::string error;
    if (!ParseOptions(args, o, error)) {
        std::fprintf(stderr, "tessaly-ndi send: %s\n", error.c_str());
        return 2;
    }
    std::optional<WavLooper> wav;
    if (!o.wavPath.empty()) {
        auto file = ReadWavFile(o.wavPath);
        if (!file) {
            std::fprintf(stderr, "tessaly-ndi send: %s: %s\n", o.wavPath.c_str(),
                         file.error().c_str());
            return 2;
        }
        // --channels overrides the file's own count; the looper is given both the file and the
        // count to deliver.
        int channels = o.channels.value_or(file->channels);
        wav.emplace(std::move(*file), channels);
    }
    const int channels = wav ? wav->Channels() : o.channels.value_or(2);
    const int rate = wav ? wav->SampleRate() : o.rate;
    // The fraction is dropped: 48000 Hz at 25/1 gives 1920 samples, at 30000/1001 it gives 1601
    // from 1601.6. The product is taken in 64 bits, and at least one sample is sent so that the
    // audio clock has something to time.
    const int samplesPerFrame =
        std::max(1, int(int64_t(rate) * o.fps.denominator / o.fps.numerator));
    // Every tone of the run has this frequency, those of a script included.
    const double toneHz = o.audio.kind == AudioOption::Kind::Tone ? o.audio.hz : kDefaultToneHz;

    // Without a script the whole run is one segment of the --audio kind.
    std::vector<ScriptSegment> segments = o.script;
    const bool scripted = !segments.empty();
    if (!scripted) {
        ScriptSegment s;
        s.kind = o.audio.kind == AudioOption::Kind::Tone      ? ScriptSegment::Kind::Tone
                 : o.audio.kind == AudioOption::Kind::Silence ? ScriptSegment::Kind::Silence
                                                              : ScriptSegment::Kind::None;
        s.dbfs = o.audio.dbfs;
        s.seconds = 0; // until stopped
        segments.push_back(s);
    }

    TestSource source(o);
    if (!source.Publish()) {
        std::fprintf(stderr, "tessaly-ndi send: cannot publish '%s'\n", o.name.c_str());
        return 1;
    }
    ToneSource tone(rate, channels);
    std::optional<LoudNoise> noise;
    // The noise is built only if a segment needs it, and before start is taken: its constructor
    // generates and measures ten seconds of samples, which would hold up the frames or use up
    // --seconds inside the loop.
    for (const ScriptSegment& s : segments)
        if (s.kind == ScriptSegment::Kind::Loud && !noise) noise.emplace(rate, channels);
    FramePacer pacer;
    const auto start = Clock::now();
    // Due at once, so the first frame already carries a tally when one is asked for.
    auto nextTally = start;
    auto timeUp = [&] {
        return StopRequested() ||
               (o.seconds && Clock::now() - start >= std::chrono::duration<double>(*o.seconds));
    };

    do {
        for (const ScriptSegment& segment : segments) {
            // Leaves this pass only; the loop's own condition then ends the run.
            if (timeUp()) break;
            if (o.printSegments) PrintSegmentStart(segment.kind);
            if (segment.kind == ScriptSegment::Kind::Gone) {
                source.Withdraw();
                auto back = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(segment.seconds));
                // Sleeps in short slices, so that a stop request or the end of --seconds cuts the
                // absence short.
                while (!timeUp() && Clock::now() < back)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // When the time is up the source stays withdrawn rather than appearing again for a
                // moment.
                if (!timeUp() && !source.Publish()) {
                    std::fprintf(stderr, "tessaly-ndi send: cannot publish '%s' again\n",
                                 o.name.c_str());
                    return 1;
                }
                continue;
            }
            // Two seconds at 25/1 make 50 frames; 0.01 s rounds to 0 and is raised to 1, so no
            // segment is skipped. A length of 0 gives -1, which runs until timeUp().
            const int64_t frames =
                segment.seconds > 0
                    ? std::max<int64_t>(
                          1, std::llround(segment.seconds * o.fps.numerator / o.fps.denominator))
                    : -1;
            // The picture segments go on with the sound the --audio option asks for.
            ScriptSegment::Kind sound = segment.kind;
            TestSource::Picture picture = TestSource::Picture::Moving;
            if (segment.kind == ScriptSegment::Kind::Still ||
                segment.kind == ScriptSegment::Kind::Black ||
                segment.kind == ScriptSegment::Kind::NoVideo) {
                sound = o.audio.kind == AudioOption::Kind::Tone      ? ScriptSegment::Kind::Tone
                        : o.audio.kind == AudioOption::Kind::Silence ? ScriptSegment::Kind::Silence
                                                                     : ScriptSegment::Kind::None;
                // NoVideo comes out as Black here, which has no effect, because its frames skip
                // SendVideo.
                picture = segment.kind == ScriptSegment::Kind::Still ? TestSource::Picture::Still
                                                                     : TestSource::Picture::Black;
            }
            // For a picture segment the sound differs from the segment's kind, so the level comes
            // from --audio; the others carry their own.
            const double dbfs = sound == segment.kind ? segment.dbfs : o.audio.dbfs;
            pacer.Reset();
            for (int64_t f = 0; (frames < 0 || f < frames) && !timeUp(); ++f) {
                // The picture goes before the sound: SendAudio blocks for the frame's duration,
                // and the other order would delay each picture by a frame.
                if (segment.kind != ScriptSegment::Kind::NoVideo) source.SendVideo(picture);
                if (o.tally != Tally::None && Clock::now() >= nextTally) {
                    source.SendTally();
                    // Counted from the due time and not from now, which holds the average at one a
                    // second. After a longer gap the overdue ones follow, one per frame.
                    nextTally += std::chrono::seconds(1);
                }
                switch (sound) {
                case ScriptSegment::Kind::Tone:
                    source.SendAudio(rate, channels, samplesPerFrame,
                                     [&](float* d, int stride, int n) {
                                         // The file replaces the sound only when there is no
                                         // script; with one, it supplies just the rate and the
                                         // channel count.
                                         if (wav && !scripted)
                                             wav->Fill(d, stride, n);
                                         else
                                             tone.Fill(d, stride, n, dbfs, toneHz);
                                     });
                    break;
                case ScriptSegment::Kind::Loud:
                    source.SendAudio(rate, channels, samplesPerFrame,
                                     [&](float* d, int stride, int n) {
                                         // For a loud segment the dbfs field holds the LUFS
                                         // figure. noise is set, since the scan before the loop
                                         // found this segment.
                                         noise->Fill(d, stride, n, segment.dbfs);
                                     });
                    break;
                case ScriptSegment::Kind::Silence:
                    source.SendAudio(rate, channels, samplesPerFrame,
                                     [&](float* d, int stride, int n) {
                                         if (wav && !scripted)
                                             wav->Fill(d, stride, n);
                                         else
                                             tone.FillSilence(d, stride, n);
                                     });
                    break;
                // No sound is asked for, but a WAV file without a script still plays. Otherwise
                // nothing blocks on the audio clock, and without the pacer the loop would send
                // pictures as fast as it can.
                default:
                    if (wav && !scripted)
                        source.SendAudio(
                            rate, channels, samplesPerFrame,
                            [&](float* d, int stride, int n) { wav->Fill(d, stride, n); });
                    else
                        pacer.Wait(o.fps);
                    break;
                }
            }
        }
    } while (o.loop && !timeUp());
    return 0;
}

} // namespace tessaly::tools
