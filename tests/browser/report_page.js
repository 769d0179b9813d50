// The report page driven as a reader would, through its own links and buttons: what it
// shows at 1280 and 412 pixels, the default diff, the grid as chooser, a pinned line, the
// address restoring a view and Back, every in-page link, the plots' keys, the targets'
// sizes, sorting, print, dark, scripts off, and axe-core's audit. It returns what it saw;
// the Python test judges it against report.json. Screenshots stay in the folder.
"use strict";
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");

// What may take how much of its box at a phone's width: [selector, width, the largest share
// of the width of the box that scrolls it (or of the window)].
const PHONE_LIMITS = [
  ["#heatmap tbody th.source", 412, 0.2],
  ["#grid-table tbody th", 412, 0.26],  // a tree's name whole: "mingw-clang-19"
  ["#grid-table td", 412, 0.18],
  ["#grid-table caption", 412, 1],
  ["#code-table tbody th.source", 412, 1],  // a row of its own, above its build's code
  ["#diff-table caption", 412, 1],
];

// Where the focus goes: [what is done, where the focus must be then]. Each starts on the
// report's default view.
const FOCUS_CASES = [
  ["Enter on a cell, then on a second", "inside #diff"],
  ["Enter on a pin of the code", "the same pin"],
  ["Enter on a pin of the diff", "the same pin"],
  ["Enter on a link of the heat map", "inside #view"],
];

// The text a PDF draws on each of its pages: how many show-text operators each page's
// content streams hold, after inflating them.
function pdfPages(file) {
  const pdf = fs.readFileSync(file).toString("latin1");
  const objects = {};
  for (const m of pdf.matchAll(/(\d+) 0 obj([\s\S]*?)endobj/g)) objects[m[1]] = m[2];
  const text = (id) => {
    const body = objects[id] || "";
    const start = body.indexOf("stream");
    if (start < 0) return 0;
    let data = Buffer.from(body.slice(body.indexOf("\n", start) + 1, body.lastIndexOf("endstream")), "latin1");
    if (/FlateDecode/.test(body.slice(0, start))) { try { data = zlib.inflateSync(data); } catch (e) { return 0; } }
    return (data.toString("latin1").match(/\b(Tj|TJ)\b/g) || []).length;
  };
  return Object.values(objects).filter((body) => /\/Type\s*\/Page\b/.test(body)).map((body) => {
    const contents = /\/Contents\s*(\[[^\]]*\]|\d+ 0 R)/.exec(body);
    return contents ? [...contents[1].matchAll(/(\d+) 0 R/g)].reduce((sum, m) => sum + text(m[1]), 0) : 0;
  });
}

// WCAG's contrast of every text the page shows against what it is drawn on: each element with
// text of its own, its colour over its ancestors' backgrounds composited down to the page's,
// as [ratio, colour, background, where], the pairs below 4.5:1 and how many were measured.
const contrast = (page) => page.evaluate(() => {
  const parse = (text) => { const m = text.match(/[\d.]+/g) || ["0", "0", "0", "0"];
    return [Number(m[0]), Number(m[1]), Number(m[2]), m.length > 3 ? Number(m[3]) : 1]; };
  const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3])).concat([1]);
  const luminance = (rgb) => { const [r, g, b] = rgb.slice(0, 3).map((c) => { c /= 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const page = parse(getComputedStyle(document.body).backgroundColor);
  const background = (e) => {
    const layers = [];
    for (let at = e; at && at.nodeType === 1; at = at.parentElement) {
      const c = parse(getComputedStyle(at).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    return layers.reverse().reduce((below, top) => over(top, below), page[3] ? page : [255, 255, 255, 1]);
  };
  const failed = {}, measured = new Set();
  const measure = (e, colour, what, own) => {
    const back = own ? over(parse(own), background(e)) : background(e), fore = over(parse(colour), back);
    const [a, b] = [luminance(fore), luminance(back)].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05), pair = fore.slice(0, 3).map(Math.round) + " on " + back.slice(0, 3).map(Math.round);
    measured.add(pair);
    if (ratio < 4.5) failed[pair] = [Math.round(ratio * 100) / 100, pair, what];
  };
  for (const e of document.querySelectorAll("body *")) {
    if (!e.getClientRects().length || e.closest(".sr, svg, [hidden]") || getComputedStyle(e).visibility === "hidden") continue;
    if ([...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) {
      measure(e, getComputedStyle(e).color, e.tagName + "." + e.className);
    }
    // Words the style adds (the open builds' marks A, B, C).
    for (const pseudo of ["::before", "::after"]) {
      const style = getComputedStyle(e, pseudo);
      if (/^"\S/.test(style.content) || /^attr/.test(style.content) && e.getAttribute(style.content.slice(5, -1))) {
        measure(e, style.color, e.tagName + "." + e.className + pseudo, style.backgroundColor);
      }
    }
  }
  return { measured: measured.size, failed: Object.values(failed) };
});

// Words broken across lines inside themselves ("clang-" and "16"), in the elements that name
// builds: each word's own rectangles on more than one line. A word longer than any line is
// cut instead, and is left out.
const brokenWords = (page, selector) => page.evaluate((selector) => {
  const broken = [];
  for (const e of document.querySelectorAll(selector)) {
    if (!e.getClientRects().length) continue;
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      if (node.parentElement.closest(".sr, .long")) continue;
      for (const m of node.textContent.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) broken.push(m[0]);
      }
    }
  }
  return broken;
}, selector);

// What is cut at the right edge at this width: every element of the view whose right edge is
// past the window, or past the box it scrolls in.
const cutAtEdge = (page) => page.evaluate(() => [...document.querySelectorAll("#view *")].filter((e) => {
  if (!e.getClientRects().length || e.closest(".sr")) return false;
  const right = e.getBoundingClientRect().right, box = e.closest(".scroll");
  return right > innerWidth + 0.5 || !!box && right > box.getBoundingClientRect().right + 0.5;
}).map((e) => e.outerHTML.slice(0, 80)));

const settle = (page) => page.evaluate(() => new Promise((done) =>
  requestAnimationFrame(() => setTimeout(done, 0))));

// What the page shows now: the open builds, the diff's figures, the pinned line.
const view = (page) => page.evaluate(() => {
  const cells = (row, col) => { const c = row.querySelector(`[data-col="${col}"]`); return c ? Number(c.dataset.v) : null; };
  const diff = [...document.querySelectorAll("#diff-table tbody tr, #diff-table tfoot tr")].map((row) => ({
    line: row.dataset.line, a: cells(row, "a"), a_calls: cells(row, "ac"), b: cells(row, "b"), b_calls: cells(row, "bc"),
    text: [...row.cells].map((c) => c.textContent) }));
  return {
    hash: decodeURIComponent(location.hash),
    open: [...document.querySelectorAll("#code-table .panel-head")].map((th) => th.dataset.build),
    diff,
    pair_ratio: (document.getElementById("pair-ratio") || {}).textContent || null,
    verdict: [...document.querySelectorAll(".verdict li")].map((li) => li.textContent),
    pinned: [...new Set([...document.querySelectorAll("#code-table tr.pinned")].map((r) => r.dataset.line))],
    panel_subtotals: Object.fromEntries([...document.querySelectorAll("#code-table td.sub")].map((td) =>
      [td.dataset.build + ":" + td.parentNode.dataset.line, Number(td.dataset.v)])),
    pinned_in_box: (() => {
      const box = document.querySelector(".code-box"), row = document.querySelector("#code-table tr.src.pinned");
      if (!box || !row) return null;
      const b = box.getBoundingClientRect(), r = row.getBoundingClientRect();
      return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
    })(),
  };
});

const layout = (page) => page.evaluate(() => {
  const rect = (selector) => { const e = document.querySelector(selector); const r = e.getBoundingClientRect(); return { top: r.top + scrollY, bottom: r.bottom + scrollY }; };
  return { scroll_width: document.documentElement.scrollWidth, client_width: document.documentElement.clientWidth,
           verdict: rect(".verdict"), grid: rect("#grid-table"),
           grid_third_row: rect("#grid-table tbody tr:nth-child(3)"),
           verdict_lines: Math.round(document.querySelector(".verdict").getBoundingClientRect().height /
                                     parseFloat(getComputedStyle(document.querySelector(".verdict li")).lineHeight)) };
});

// Tall tables keep their heads in view: scrolled down within its box, the head is at its top.
const stickyHeads = (page) => page.evaluate(() => ["#grid-table", "#table-time", "#table-counts"].map((selector) => {
    const table = document.querySelector(selector), box = table.closest(".scroll");
    box.scrollIntoView();
    // Scrolled past the caption, else the head is where it would be anyway.
    const above = table.querySelector("thead th").getBoundingClientRect().top - table.getBoundingClientRect().top;
    box.scrollTop = box.scrollHeight;
    const head = table.querySelector("thead th").getBoundingClientRect().top, top = box.getBoundingClientRect().top;
    const shown = Math.min(box.getBoundingClientRect().bottom, innerHeight) - Math.max(top, 0);
    box.scrollTop = 0;
    return { selector, scrolled: box.scrollHeight - box.clientHeight > above, head_at_top: Math.abs(head - top) <= 2,
             within_window: shown >= box.clientHeight - 2 };
}));

// Every focusable target smaller than 24 pixels either way, where it shows.
const smallTargets = (page) => page.evaluate(() => [...document.querySelectorAll("a[href], button, input, summary, [tabindex]")]
  .filter((e) => e.getClientRects().length && !e.closest(".sr") && getComputedStyle(e).visibility !== "hidden")
  .filter((e) => !e.matches(".skip:not(:focus)"))  // shown, and big enough, once focused
  .filter((e) => !e.matches(".scroll, main, section, #main, [tabindex='-1']"))
  .map((e) => { const r = e.getBoundingClientRect(); return { what: e.outerHTML.slice(0, 80), w: r.width, h: r.height }; })
  .filter((t) => t.w < 24 || t.h < 24));

async function audit(page, axe) {
  await page.evaluate(fs.readFileSync(axe, "utf8"));
  return page.evaluate(async () => {
    const found = await axe.run(document, { resultTypes: ["violations"] });
    return found.violations.map((v) => ({ id: v.id, nodes: v.nodes.length, first: v.nodes.slice(0, 3).map((n) => n.target.join(" ")) }));
  });
}

module.exports = async (page, { url, folder, axe, browser }) => {
  const seen = {};
  await page.goto(url, { waitUntil: "load" });
  seen.timing = await page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    const ready = performance.getEntriesByName("report-page-ready")[0];
    return { interactive_ms: nav.domInteractive, ready_ms: ready && ready.startTime, load_ms: nav.loadEventEnd };
  });
  seen.layout_1280 = await layout(page);
  // The tab stops from the top of the page to the grid's first cell, and whether the grid's
  // box scrolls.
  seen.tab_order = await page.evaluate(() => {
    const stops = [...document.querySelectorAll("a[href], button, input, summary, [tabindex]")]
      .filter((e) => e.tabIndex >= 0 && e.getClientRects().length && !e.disabled);
    const first = stops.findIndex((e) => e.matches("a.cell"));
    const box = document.querySelector(".grid-box");
    return { stops: stops.slice(0, first + 1).map((e) => e.matches(".grid-box") ? "the grid's box"
               : e.matches("a.cell") ? "a cell" : e.getAttribute("href") || e.tagName),
             box_scrolls: box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight,
             box_stop: box.tabIndex >= 0 };
  });
  // Each cell of the grid as anything that reads its text gets it.
  seen.cells = await page.evaluate(() => [...document.querySelectorAll("a.cell")].map((a) => [a.dataset.key, a.textContent]));
  await page.screenshot({ path: path.join(folder, "report-1280x900.png") });
  seen.default = await view(page);
  // The source lines as each view shows them (innerText: as laid out, spaces and all), and
  // any of them cut by its cell.
  seen.source_lines = await page.evaluate(() => Object.fromEntries([
    ["diff", "#diff-table tbody code.line"], ["code", "#code-table tr.src code.line"], ["heat", "#heatmap tbody th.source code"]]
    .map(([view, selector]) => [view, [...document.querySelectorAll(selector)].map((code) => {
      const cell = code.closest("th, td");
      return [code.closest("tr").dataset.line, code.innerText,
              code.scrollWidth > code.clientWidth + 1 || cell.scrollWidth > cell.clientWidth + 1];
    })])));
  seen.axe_light = await audit(page, axe);
  seen.contrast_light = await contrast(page);
  seen.small_targets = await smallTargets(page);

  // The builds to choose, from the page's own data: the last of the report, then its first
  // but one; by hand, the next two, at the line where the first runs most.
  seen.chosen = await page.evaluate(() => {
    const data = JSON.parse(document.getElementById("page-data").textContent);
    const keys = data.order.filter((k) => data.builds[k].code);
    const most = (key) => Object.entries(data.builds[key].lines).filter((e) => e[0] !== "")
      .sort((a, b) => b[1][0] - a[1][0])[0][0];
    return { one: keys[keys.length - 1], two: keys[1], line: most(keys[keys.length - 1]),
             by_hand: [keys[2], keys[3]], by_hand_line: most(keys[2]) };
  });
  const chosen = seen.chosen;
  // The grid as chooser: a click opens one build, a second (here by Enter) another beside it.
  const click = async (selector) => { await page.click(selector); await settle(page); };
  await click(`a.cell[data-key="${chosen.one}"]`);
  seen.one_click = await view(page);
  await page.focus(`a.cell[data-key="${chosen.two}"]`);
  await page.keyboard.press("Enter");
  await settle(page);
  seen.two_clicks = await view(page);
  await click(`#code-table tr.src[data-line="${chosen.line}"] button.pin`);
  seen.pinned = await view(page);
  seen.contrast_pinned = await contrast(page);
  await (await page.$("#view")).screenshot({ path: path.join(folder, "report-diff.png") });

  // An address set by hand is the view after reload; Back returns to the one before.
  await page.evaluate((c) => { location.hash = `#open=${c.by_hand.join(",")}&line=${c.by_hand_line}`; }, chosen);
  await settle(page);
  await page.reload({ waitUntil: "load" });
  seen.reload_timing = await page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    const ready = performance.getEntriesByName("report-page-ready")[0];
    return { interactive_ms: nav.domInteractive, ready_ms: ready && ready.startTime, load_ms: nav.loadEventEnd };
  });
  seen.by_hand = await view(page);
  await page.goBack();
  await settle(page);
  seen.back = await view(page);
  await page.goForward();
  await settle(page);
  seen.forward = await view(page);

  // A third build, added by Shift-click: every open build has its own mark.
  await page.keyboard.down("Shift");
  await click(`a.cell[data-key="${chosen.one}"]`);
  await page.keyboard.up("Shift");
  seen.marks = await page.evaluate(() => ({
    open: [...document.querySelectorAll("#code-table .panel-head")].map((th) => th.dataset.build),
    marks: Object.fromEntries([...document.querySelectorAll("a.cell.open")].map((a) => [a.dataset.key, a.dataset.which])) }));

  // Where the focus goes, case by case.
  const focused = () => page.evaluate(() => {
    const e = document.activeElement;
    return { inside: ["#diff", "#view", "#grid"].filter((s) => e.closest(s)).map((s) => s),
             pin: e.dataset.pin === undefined ? null : e.dataset.pin, table: (e.closest("table") || {}).id || null,
             tag: e.tagName };
  });
  seen.focus = [];
  for (const [what, expected] of FOCUS_CASES) {
    await page.evaluate(() => { location.hash = "#"; });
    await settle(page);
    let before = null;
    if (what.startsWith("Enter on a cell")) {
      await page.focus(`a.cell[data-key="${chosen.one}"]`);
      await page.keyboard.press("Enter");
      await settle(page);
      await page.focus(`a.cell[data-key="${chosen.two}"]`);
    } else if (what.includes("pin")) {
      const table = what.endsWith("code") ? "#code-table" : "#diff-table";
      await page.focus(`${table} button[data-pin="${chosen.line}"]`);
      before = await focused();
    } else {
      await page.focus("#heatmap td a");
    }
    await page.keyboard.press("Enter");
    await settle(page);
    const after = await focused();
    const ok = expected === "the same pin" ? after.pin === before.pin && after.table === before.table
      : after.inside.includes(expected.split(" ")[1]);
    seen.focus.push({ what, expected, after, ok, pinned: await page.evaluate(() => location.hash) });
  }

  await page.evaluate(() => { location.hash = "#"; });
  await settle(page);

  // The tab stops, and the heat map's arrows.
  seen.tab_stops = await page.evaluate(() => {
    const stops = [...document.querySelectorAll("a[href], button, input, summary, [tabindex]")]
      .filter((e) => e.tabIndex >= 0 && e.getClientRects().length && !e.disabled);
    return { all: stops.length, heat: stops.filter((e) => e.closest("#heat .heat-box")).length };
  });
  await page.focus("#heatmap td a");
  const where = () => page.evaluate(() => { const c = document.activeElement.closest("td, th");
    return c ? [c.parentNode.rowIndex, c.cellIndex] : null; });
  const start = await where();
  await page.keyboard.press("ArrowRight");
  const right = await where();
  await page.keyboard.press("ArrowDown");
  const down = await where();
  seen.arrows = { start, right, down };

  // Every in-page link, followed: its target shows (a part of the page in the window; a
  // view's link opens what it names).
  // Every in-page link, named rightly: a part of the page by an id it has, a view by builds
  // whose code the page holds and a line of the source. Followed: every link but the cells of
  // the grid and of the heat map, and of those the first of each row, which take the same path
  // (a busy machine draws each view slowly).
  seen.links = await page.evaluate(async () => {
    const data = JSON.parse(document.getElementById("page-data").textContent);
    const lines = new Set(data.source.map((s) => String(s[0])).concat([""]));
    const drawn = (before) => location.hash === before ? Promise.resolve()
      : new Promise((done) => addEventListener("hashchange", done, { once: true }));
    const shown = (e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.bottom > 0 && r.top < innerHeight; };
    const results = { count: 0, followed: 0, failed: [] };
    const links = [...document.querySelectorAll('a[href^="#"]')].filter((a) => a.getClientRects().length);
    const rows = new Set();
    for (const link of links) {
      const href = link.getAttribute("href");
      const names = /^#open=([^&]*)(?:&line=([^&]*))?/.exec(href);
      results.count += 1;
      const named = names ? names[1].split(",").every((key) => data.builds[key] && data.builds[data.builds[key].first].code)
        && (names[2] === undefined || lines.has(names[2])) : !!document.getElementById(href.slice(1));
      if (!named) { results.failed.push(href); continue; }
      const row = link.closest("#grid-table tr, #heatmap tr");
      if (row && rows.has(row)) continue;
      if (row) rows.add(row);
      results.followed += 1;
      let before = location.hash;
      location.hash = "#";
      await drawn(before);
      link.scrollIntoView({ block: "center" });
      before = location.hash;
      link.click();
      await drawn(before);
      let ok;
      if (link.classList.contains("cell")) {
        ok = link.classList.contains("open") && shown(link)
          && !!document.querySelector(`#code-table .panel-head[data-build="${link.dataset.key}"]`);
      } else if (names) {
        const open = [...document.querySelectorAll("#code-table .panel-head")].map((th) => th.dataset.build);
        ok = names[1].split(",").every((key) => open.includes(key)) && shown(document.getElementById("view"));
      } else {
        const target = document.getElementById(href.slice(1));
        ok = !!target && shown(target);
      }
      if (!ok) results.failed.push(href);
    }
    return results;
  });

  // The plots: each series drawn is named in the key; time plots draw intervals.
  seen.plots = await page.evaluate(() => [...document.querySelectorAll("figure.plot")].map((f) => ({
    id: f.id, title: f.querySelector("figcaption").textContent, alt: f.querySelector("svg title").textContent,
    drawn: [...f.querySelectorAll("g.series")].map((g) => g.dataset.series),
    points: [...f.querySelectorAll("g.series path")].map((p) => (p.getAttribute("d").match(/[ML]/g) || []).length),
    key: [...f.querySelectorAll(".key li")].map((li) => li.textContent.trim()),
    intervals: f.querySelectorAll("g.series line").length,
    outside: (() => { const frame = f.querySelector("rect.frame").getBBox();
      return [...f.querySelectorAll("g.series line")].filter((l) => { const b = l.getBBox();
        return b.x < frame.x - 0.5 || b.x + b.width > frame.x + frame.width + 0.5
          || b.y < frame.y - 0.5 || b.y + b.height > frame.y + frame.height + 0.5; }).length; })() })));

  // Tall tables keep their heads in view: scrolled down within its box, the head is at its top.
  seen.sticky = await stickyHeads(page);

  // One build open alone: what to open beside it, each offer a link of its own.
  seen.offers = await page.evaluate(async (key) => {
    location.hash = "#open=" + key;
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return [...document.querySelectorAll("#diff .offers li")].map((li) => [li.children.length, li.textContent]);
  }, (await page.evaluate(() => JSON.parse(document.getElementById("page-data").textContent).order
    .find((k) => /\/O3$/.test(k)))));

  // Sorting puts empty cells last, both ways.
  // The column of the speed-up over -O0, whose -O0 rows are empty.
  seen.sorted = [];
  const column = await page.evaluate(() => [...document.querySelectorAll("#table-time thead th")]
    .findIndex((th) => th.textContent.trim() === "speed-up over -O0"));
  for (let i = 0; i < 2; i++) {
    await page.evaluate((c) => document.querySelectorAll("#table-time thead th")[c].querySelector("button").click(), column);
    seen.sorted.push(await page.evaluate((c) => [...document.querySelectorAll("#table-time tbody tr")].map((r) => r.cells[c].textContent.trim()), column));
  }

  // The heat map: counts, then shares by the switch, kept in the address.
  await click("#heat-shares");
  seen.heat = await page.evaluate(() => ({ hash: location.hash,
    shown: getComputedStyle(document.querySelector("#heatmap td a .s")).display,
    count_shown: getComputedStyle(document.querySelector("#heatmap td a .c")).display,
    sticky: getComputedStyle(document.querySelector("#heatmap tbody th")).position }));

  // A compiler's columns of the heat map fold to one and open again.
  seen.fold = [];
  for (let i = 0; i < 2; i++) {
    await click("#heatmap button.fold");
    seen.fold.push(await page.evaluate(() => ({
      expanded: document.querySelector("#heatmap button.fold").getAttribute("aria-expanded"),
      hidden: [...document.querySelectorAll("#heatmap td, #heatmap th")].filter((c) => c.hidden).length })));
  }

  // Dark by the system's preference, and clean there too.
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  seen.dark_background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  seen.axe_dark = await audit(page, axe);
  await page.evaluate((c) => { location.hash = `#open=${c.one},${c.two}&line=${c.line}`; }, chosen);
  await settle(page);
  seen.contrast_dark = await contrast(page);
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);

  // Print: no box cuts a table.
  await page.setViewport({ width: 1047, height: 740 });  // A4 across, less 1 cm margins
  await page.evaluate((c) => { location.hash = `#open=${c.one},${c.two}&line=${c.line}`; }, chosen);
  await settle(page);
  await page.emulateMediaType("print");
  seen.print = await page.evaluate(() => [...document.querySelectorAll("table")].filter((table) => table.getClientRects().length)
    .map((table) => { const box = table.closest(".scroll");
      return { table: table.id || table.className, caption: (table.caption || {}).textContent,
               cut: table.getBoundingClientRect().right > document.documentElement.clientWidth + 1
                 || !!box && (getComputedStyle(box).overflow !== "visible" || getComputedStyle(box).maxHeight !== "none") }; }));
  seen.print_bars = await page.evaluate(() => {
    const outside = [...document.querySelectorAll(".code td.bar .fill")].filter((fill) => {
      const a = fill.getBoundingClientRect(), b = fill.parentNode.getBoundingClientRect();
      return a.top < b.top - 1 || a.bottom > b.bottom + 1 || a.left < b.left - 1 || a.right > b.right + 1; });
    return { bars: document.querySelectorAll(".code td.bar .fill").length, outside: outside.length,
             diff_rows: document.querySelectorAll("#diff-table tbody tr").length };
  });
  await page.emulateMediaType(null);
  const pdf = path.join(folder, "report.pdf");
  await page.pdf({ path: pdf, format: "A4", landscape: true, printBackground: true });
  seen.pdf_pages = pdfPages(pdf);

  // A phone.
  await page.setViewport({ width: 412, height: 900 });
  await page.goto(url.split("#")[0], { waitUntil: "load" });
  await page.reload({ waitUntil: "load" });
  seen.layout_412 = await layout(page);
  seen.small_targets_412 = await smallTargets(page);
  seen.sticky_412 = await stickyHeads(page);
  seen.phone = await page.evaluate((limits) => limits.filter((l) => l[1] === innerWidth).map(([selector, , most]) => {
    const e = document.querySelector(selector);
    if (!e) return { selector, missing: true };
    const box = e.closest(".scroll");
    const width = box ? box.clientWidth : document.documentElement.clientWidth;
    return { selector, most, share: e.getBoundingClientRect().width / width };
  }), PHONE_LIMITS);
  await page.evaluate((c) => { location.hash = `#open=${c.one},${c.two}`; }, chosen);
  await settle(page);
  seen.phone_view = { cut: await cutAtEdge(page),
                      broken: await brokenWords(page, "#view th, #view caption, #grid-table th, #grid-table a.cell, #table-time td, #table-counts td"),
                      stacked: await page.evaluate(() => document.querySelectorAll("#code-table tbody[data-build]").length) };
  await (await page.$("#view")).screenshot({ path: path.join(folder, "report-diff-412.png") });
  seen.plot_text_px = await page.evaluate(() => [...document.querySelectorAll("figure.plot > svg")].map((svg) =>
    11 * svg.getBoundingClientRect().width / svg.viewBox.baseVal.width));
  await page.screenshot({ path: path.join(folder, "report-412x900.png") });

  // Scripts off: the summary, the grid, the heat map and the tables are there.
  const bare = await browser.newPage();
  await bare.setJavaScriptEnabled(false);
  await bare.setViewport({ width: 1280, height: 900 });
  await bare.goto(url.split("#")[0], { waitUntil: "load" });
  seen.no_script = await bare.evaluate(() => Object.fromEntries(
    [".verdict li", "#grid-table tbody tr", "#heatmap tbody tr", "#table-time tbody tr", "#table-counts tbody tr", "figure.plot"]
      .map((s) => [s, [...document.querySelectorAll(s)].filter((e) => e.getClientRects().length).length])));
  await bare.close();
  return seen;
};
