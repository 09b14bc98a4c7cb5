// SPDX-License-Identifier: Apache-2.0
#include "meter/loudness/gated_histogram.h"

#include <algorithm>
#include <cmath>

namespace tessaly::meter::loudness {

namespace {
// Turns block energies into loudness and files them in a histogram whose prefix sums answer gating
// and percentile questions without revisiting the blocks. Adding and removing both run through
// Change, which updates the two trees and the running totals together. Gated and Range place the
// gate from the mean of the totals, then subtract what lies below it. A block has to be removed
// with the energy it was added with, or the sums no longer match the blocks held.
constexpr double kBinLu = 0.01;
constexpr double kTopLufs = 10.0;
constexpr int kBins = int((kTopLufs - kAbsoluteGateLufs) / kBinLu + 0.5);

int BinOf(double lufs) {
    const int bin = int(std::floor((lufs - kAbsoluteGateLufs) / kBinLu));
    return std::clamp(bin, 0, kBins - 1);
}

double BinCentre(int bin) {
    return kAbsoluteGateLufs + (bin + 0.5) * kBinLu;
}
} // namespace

double LufsOf(double energy) {
    return energy > 0 ? -0.691 + 10.0 * std::log10(energy) : -INFINITY;
}

double EnergyOf(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

GatedHistogram::GatedHistogram() : counts_(size_t(kBins) + 1, 0), energies_(size_t(kBins) + 1, 0) {}

void GatedHistogram::Clear() {
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(energies_.begin(), energies_.end(), 0.0);
    count_ = 0;
    energy_ = 0;
}

void GatedHistogram::Change(double energy, int sign) {
    const double lufs = LufsOf(energy);
    // The first test also drops NaN, for which LufsOf gives -inf; infinity passes it and needs the
    // second, before BinOf casts to int.
    if (!(lufs > kAbsoluteGateLufs) || !std::isfinite(energy)) return;
    for (int i = BinOf(lufs) + 1; i <= kBins; i += i & -i) {
        counts_[size_t(i)] += sign;
        energies_[size_t(i)] += sign * energy;
    }
    // -1 becomes 2^64 - 1, and unsigned wrap-around makes the addition subtract one.
    count_ += uint64_t(int64_t(sign));
    energy_ += sign * energy;
    // Removal leaves rounding behind; an empty histogram holds nothing at all.
    if (count_ == 0) Clear();
}

int64_t GatedHistogram::CountBelow(int bin) const {
    int64_t sum = 0;
    for (int i = bin; i > 0; i -= i & -i)
        sum += counts_[size_t(i)];
    return sum;
}

double GatedHistogram::EnergyBelow(int bin) const {
    double sum = 0;
    for (int i = bin; i > 0; i -= i & -i)
        sum += energies_[size_t(i)];
    return sum;
}

int GatedHistogram::BinOfRank(int64_t k) const {
    int pos = 0;
    int step = 1;
    while (step * 2 <= kBins)
        step *= 2;
    for (; step > 0; step /= 2) {
        // Accepting equal sums steps over empty bins: with counts 2, 0, 3, rank 2 lands in bin 2.
        if (pos + step <= kBins && counts_[size_t(pos + step)] <= k) {
            pos += step;
            k -= counts_[size_t(pos)];
        }
    }
    return pos; // 0-based bin
}

int GatedHistogram::GateBin(double relativeLu) const {
    // Callers rule out an empty histogram, as count_ divides here. A mean of -20 and relativeLu
    // -10 put the gate at -30, so bin 4000, centred on -29.995, is the first kept.
    const double gate = LufsOf(energy_ / double(count_)) + relativeLu;
    // A bin counts when its centre is above the gate.
    return std::clamp(int(std::ceil((gate - kAbsoluteGateLufs) / kBinLu - 0.5)), 0, kBins);
}

std::optional<double> GatedHistogram::Gated(double relativeLu) const {
    if (count_ == 0) return std::nullopt;
    const int gate = GateBin(relativeLu);
    const int64_t n = int64_t(count_) - CountBelow(gate);
    const double energy = energy_ - EnergyBelow(gate);
    if (n <= 0 || !(energy > 0)) return std::nullopt;
    return LufsOf(energy / double(n));
}

double GatedHistogram::Range(double relativeLu) const {
    if (count_ < 2) return 0;
    const int gate = GateBin(relativeLu);
    const int64_t below = CountBelow(gate);
    const int64_t n = int64_t(count_) - below;
    if (n < 2) return 0;
    // Ranks count from the quietest block of all, so below is added: 21 blocks above 5 gated ones
    // give ranks 7 and 24.
    const auto rank = [&](double p) { return below + int64_t(double(n - 1) * p + 0.5); };
    return BinCentre(BinOfRank(rank(0.95))) - BinCentre(BinOfRank(rank(0.10)));
}

} // namespace tessaly::meter::loudness
