// SPDX-License-Identifier: Apache-2.0
// GET /wall: a tile for every meter of this host and every `wall` peer, each followed
// straight from its own meter. The list is asked again every few seconds, so meters
// that start later join the wall.
"use strict";

(() => {
  const grid = document.getElementById("grid");
  const alarmsOnly = document.getElementById("alarms-only");
  const sound = document.getElementById("sound");
  const tiles = new Map(); // base URL -> tile

  function isLoopbackOrAny(address) {
    return address === "0.0.0.0" || address === "::" || address.startsWith("127.") || address === "::1";
  }

  // A meter bound to all addresses or to loopback is reached under the name this page
  // was reached by; one bound to a single address under that address.
  function hostBase(meter) {
    let host = String(meter.address);
    if (isLoopbackOrAny(host)) host = location.hostname;
    else if (host.includes(":")) host = "[" + host + "]";
    return "http://" + host + ":" + Number(meter.port);
  }

  function makeTile(base, name, peer) {
    const tile = document.createElement("section");
    tile.className = "tile wall-tile";
    tile.dataset.base = base;
    const text = document.createElement("div");
    text.className = "tile-text";
    const label = document.createElement("div");
    label.className = "tile-name";
    label.textContent = name;
    const source = document.createElement("div");
    source.className = "tile-source";
    const bar = document.createElement("div");
    bar.className = "bar";
    const fill = document.createElement("div");
    fill.className = "bar-fill";
    bar.append(fill);
    const readout = document.createElement("div");
    readout.className = "tile-readout";
    tile.append(label, text, source, bar, readout);
    const entry = { tile, text, code: null, fresh: false, updates: 0 };
    paintTile(tile, text, null, false);
    entry.follower = new Follower(base, {
      level(level) {
        entry.code = level.code;
        entry.fresh = true;
        entry.updates++;
        tile.dataset.updates = String(entry.updates);
        paintTile(tile, text, entry.code, true);
        fill.style.width = (levelFraction(level.peak_dbu) * 100).toFixed(1) + "%";
        const value = String(level.readout || "");
        if (readout.textContent !== value) readout.textContent = value;
        showOrHide(entry);
      },
      state(state) {
        const src = state.source || {};
        const value = String(src.name || "no source");
        if (source.textContent !== value) source.textContent = value;
        // Another host's meter says which number it is there.
        const title = peer ? name + " · Meter " + Number(state.meter) : name;
        if (label.textContent !== title) label.textContent = title;
      },
      event() {},
      freshness(fresh) {
        entry.fresh = fresh;
        paintTile(tile, text, entry.code, fresh);
        showOrHide(entry);
      },
    });
    return entry;
  }

  function isAlarm(entry) {
    return !entry.fresh || entry.code !== OK_CODE;
  }

  function showOrHide(entry) {
    const hidden = alarmsOnly.checked && !isAlarm(entry);
    if (entry.tile.hidden !== hidden) {
      entry.tile.hidden = hidden;
      layout();
    }
  }

  // Columns and rows that fill the screen with tiles as near to 2:1 as they can be.
  function layout() {
    const shown = [...tiles.values()].filter((e) => !e.tile.hidden).length || 1;
    const width = grid.clientWidth || window.innerWidth;
    const height = grid.clientHeight || window.innerHeight;
    let best = { columns: 1, score: -1 };
    for (let columns = 1; columns <= shown; columns++) {
      const rows = Math.ceil(shown / columns);
      const w = width / columns, h = height / rows;
      const score = Math.min(w, 2 * h); // the size of the biggest 2:1 tile that fits
      if (score > best.score) best = { columns, score };
    }
    const rows = Math.ceil(shown / best.columns);
    grid.style.gridTemplateColumns = "repeat(" + best.columns + ", 1fr)";
    grid.style.gridTemplateRows = "repeat(" + rows + ", 1fr)";
    grid.style.setProperty("--tile-font", Math.max(10, Math.round(best.score / 9)) + "px");
  }

  function want(list) {
    const wanted = new Map();
    for (const m of list.host || []) wanted.set(hostBase(m), ["Meter " + Number(m.meter), false]);
    for (const p of list.peers || []) {
      const base = "http://" + String(p.host) + ":" + Number(p.port);
      wanted.set(base, [String(p.host) + ":" + Number(p.port), true]);
    }
    for (const [base, entry] of tiles)
      if (!wanted.has(base)) {
        entry.follower.stop();
        entry.tile.remove();
        tiles.delete(base);
      }
    for (const [base, [name, peer]] of wanted)
      if (!tiles.has(base)) {
        const entry = makeTile(base, name, peer);
        tiles.set(base, entry);
        grid.append(entry.tile);
      }
    layout();
  }

  async function refresh() {
    try {
      const answer = await fetch("/meters", { cache: "no-store" });
      if (answer.ok) want(await answer.json());
    } catch (e) {
      // This meter is away: the tiles follow their meters on their own meanwhile.
    }
  }

  // The alarm sound: off until the user turns it on (browsers allow sound only then);
  // a short 1500 Hz burst every second while any tile is in alarm or silent.
  let audio = null;
  function beep() {
    if (!sound.checked || ![...tiles.values()].some(isAlarm)) return;
    audio = audio || new AudioContext();
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.frequency.value = 1500;
    gain.gain.value = 0.2;
    tone.connect(gain).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.2);
  }

  document.getElementById("fullscreen").addEventListener("click", () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  });
  alarmsOnly.addEventListener("change", () => tiles.forEach(showOrHide));
  window.addEventListener("resize", layout);
  setInterval(beep, 1000);
  setInterval(refresh, 5000);
  refresh();
  window.tessalyWall = tiles;
})();
