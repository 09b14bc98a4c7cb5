// SPDX-License-Identifier: Apache-2.0
// GET /: one meter, live. Every text from the meter goes in as text (textContent).
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const tile = $("tile");
  const tileText = tile.querySelector(".tile-text");
  const MAX_EVENTS = 20;
  let code = null;

  function setText(id, text) {
    const element = $(id);
    if (element.textContent !== text) element.textContent = text;
  }

  function paint(fresh) {
    paintTile(tile, tileText, code, fresh);
    $("details").classList.toggle("stale", !fresh);
  }

  function tallyText(tally) {
    if (!tally) return "";
    if (tally.program) return "Program";
    if (tally.preview) return "Preview";
    return "off";
  }

  // Objects that other parts of the meter add to its status (loudness, video): shown as
  // name and value pairs, whatever they hold.
  function showConditions(state) {
    const list = $("conditions");
    const rows = [];
    for (const name of ["loudness", "video"]) {
      const part = state[name];
      if (!part || typeof part !== "object") continue;
      for (const [key, value] of Object.entries(part)) {
        if (value === null || typeof value === "object") continue;
        rows.push([name + " " + key.replace(/_/g, " "), String(value)]);
      }
    }
    list.replaceChildren();
    for (const [key, value] of rows) {
      const dt = document.createElement("dt");
      dt.textContent = key;
      const dd = document.createElement("dd");
      dd.textContent = value;
      list.append(dt, dd);
    }
  }

  function eventText(record) {
    const time = typeof record.time === "string" ? record.time.replace("T", " ").replace(/\.\d+Z$/, "Z") : "";
    const details = [];
    if (record.details && typeof record.details === "object")
      for (const [key, value] of Object.entries(record.details))
        if (value !== null && typeof value !== "object") details.push(key + "=" + value);
    return time + "  " + String(record.kind || "") + (details.length ? "  " + details.join(" ") : "");
  }

  const follower = new Follower("", {
    level(level) {
      code = level.code;
      paint(true);
      setText("readout", String(level.readout || ""));
      setText("channels", String(level.channels || ""));
      $("bar-fill").style.width = (levelFraction(level.peak_dbu) * 100).toFixed(1) + "%";
    },
    state(state) {
      if (typeof state.title === "string" && state.title) {
        setText("title", state.title);
        document.title = state.title;
      }
      const source = state.source || {};
      setText("source", String(source.name || "none"));
      setText("format", String(source.audio_format || ""));
      setText("tally", tallyText(source.tally));
      showConditions(state);
    },
    event(record) {
      const list = $("events");
      const item = document.createElement("li");
      item.textContent = eventText(record);
      list.prepend(item);
      while (list.children.length > MAX_EVENTS) list.lastElementChild.remove();
    },
    freshness(fresh) {
      paint(fresh);
    },
  });
  window.tessalyFollower = follower;
})();
