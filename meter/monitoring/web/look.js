// SPDX-License-Identifier: Apache-2.0
// What both pages share: the display program's looks of the alarm states, and a
// follower of one meter's stream that never passes off old news as live.
"use strict";

const LOOKS = [
  { text: "No NDI Source", bg: "rgb(187, 228, 235)", fg: "rgb(0, 0, 0)", big: false },
  { text: "NO  AUDIO", bg: "rgb(109, 3, 9)", fg: "rgb(255, 255, 255)", big: true },
  { text: "NO  AUDIO", bg: "rgb(227, 6, 19)", fg: "rgb(0, 0, 0)", big: true },
  { text: "LOW  AUDIO", bg: "rgb(254, 194, 58)", fg: "rgb(0, 0, 0)", big: true },
  { text: "OK  AUDIO", bg: "rgb(90, 186, 71)", fg: "rgb(0, 0, 0)", big: true },
  { text: "HIGH  AUDIO", bg: "rgb(227, 6, 140)", fg: "rgb(0, 0, 0)", big: true },
];
// A meter not heard from: state 0's look, never a colour that could pass for OK.
const NO_DATA = { text: "NO DATA", bg: LOOKS[0].bg, fg: LOOKS[0].fg, big: false };
const STALE_MS = 2000;
const OK_CODE = 4;

function lookFor(code, fresh) {
  if (!fresh || !Number.isInteger(code) || code < 0 || code >= LOOKS.length) return NO_DATA;
  return LOOKS[code];
}

// Paints a tile element: its colours, its text (always as text, never as markup) and
// data-code ("nodata" when stale) with data-changed-at for tools that watch the page.
function paintTile(tile, textElement, code, fresh) {
  const look = lookFor(code, fresh);
  tile.style.backgroundColor = look.bg;
  tile.style.color = look.fg;
  tile.classList.toggle("big", look.big);
  const shown = look === NO_DATA ? "nodata" : String(code);
  if (tile.dataset.code !== shown) {
    tile.dataset.code = shown;
    tile.dataset.changedAt = String(Date.now()); // when the look last changed, for the curious
  }
  if (textElement.textContent !== look.text) textElement.textContent = look.text;
}

// Follows `base` + "/stream" ("" for this meter). Calls on.level(level), on.state(status),
// on.event(record) as news comes, and on.freshness(fresh) when the meter falls silent
// for STALE_MS or speaks again. Reconnects by itself, whatever the browser's own
// EventSource does with a refused or broken connection.
class Follower {
  constructor(base, on) {
    this.url = base + "/stream";
    this.on = on;
    this.source = null;
    this.openedAt = 0;
    this.newsAt = -Infinity;
    this.fresh = false;
    this.timer = setInterval(() => this.check(), 250);
    this.open();
  }

  open() {
    if (this.source) this.source.close();
    this.openedAt = performance.now();
    const source = new EventSource(this.url);
    this.source = source;
    const take = (handler) => (message) => {
      if (source !== this.source) return;
      let data;
      try {
        data = JSON.parse(message.data);
      } catch (e) {
        return;
      }
      handler(data);
    };
    source.addEventListener("level", take((level) => {
      this.newsAt = performance.now();
      this.setFresh(true);
      this.on.level(level);
    }));
    source.addEventListener("state", take((state) => this.on.state(state)));
    source.addEventListener("event", take((record) => this.on.event(record)));
  }

  setFresh(fresh) {
    if (fresh === this.fresh) return;
    this.fresh = fresh;
    this.on.freshness(fresh);
  }

  check() {
    const now = performance.now();
    if (now - this.newsAt <= STALE_MS) return;
    this.setFresh(false);
    // Silent or refused: start over, at most every STALE_MS.
    if (now - this.openedAt > STALE_MS) this.open();
  }

  stop() {
    clearInterval(this.timer);
    if (this.source) this.source.close();
    this.source = null;
  }
}

// The level bar's scale, as the window's bars: -60 to +20 dBu.
function levelFraction(dbu) {
  if (typeof dbu !== "number") return 0;
  return Math.min(1, Math.max(0, (dbu + 60) / 80));
}
