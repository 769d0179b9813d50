// The report page driven as a reader would, through its own links and buttons: what it
// shows at 1280 and 412 pixels, the default diff, the grid as chooser, a pinned line, the
// address restoring a view and Back, every in-page link, the plots' keys, the targets'
// sizes, sorting, print, dark, scripts off, and axe-core's audit. It returns what it saw;
// the Python test judges it against report.json. Screenshots stay in the folder.
"use strict";
const fs = require("fs");
const path = require("path");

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
           verdict_lines: Math.round(document.querySelector(".verdict").getBoundingClientRect().height /
                                     parseFloat(getComputedStyle(document.querySelector(".verdict li")).lineHeight)) };
});

// Every focusable target smaller than 24 pixels either way, where it shows.
const smallTargets = (page) => page.evaluate(() => [...document.querySelectorAll("a[href], button, input, summary, [tabindex]")]
  .filter((e) => e.getClientRects().length && !e.closest(".sr") && getComputedStyle(e).visibility !== "hidden")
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
  await page.screenshot({ path: path.join(folder, "report-1280x900.png") });
  seen.default = await view(page);
  seen.axe_light = await audit(page, axe);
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

  // Every in-page link, followed: its target shows (a part of the page in the window; a
  // view's link opens what it names).
  seen.links = await page.evaluate(async () => {
    const wait = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const shown = (e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.bottom > 0 && r.top < innerHeight; };
    const results = { count: 0, failed: [] };
    const links = [...document.querySelectorAll('a[href^="#"]')].filter((a) => a.getClientRects().length);
    for (const link of links) {
      location.hash = "#";
      await wait();
      const href = link.getAttribute("href");
      link.scrollIntoView({ block: "center" });
      link.click();
      await wait();
      results.count += 1;
      let ok;
      const names = /^#open=([^&]*)/.exec(href);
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
    key: [...f.querySelectorAll(".key li")].map((li) => li.textContent.trim()),
    intervals: f.querySelectorAll("g.series line").length })));

  // Sorting puts empty cells last, both ways.
  seen.sorted = [];
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => document.querySelectorAll("#table-time thead th")[7].querySelector("button").click());
    seen.sorted.push(await page.evaluate(() => [...document.querySelectorAll("#table-time tbody tr")].map((r) => r.cells[7].textContent.trim())));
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
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);

  // Print: no box cuts a table.
  await page.setViewport({ width: 1047, height: 740 });  // A4 across, less 1 cm margins
  await page.emulateMediaType("print");
  seen.print = await page.evaluate(() => [...document.querySelectorAll("table")].filter((table) => table.getClientRects().length)
    .map((table) => { const box = table.closest(".scroll");
      return { table: table.id || table.className, caption: (table.caption || {}).textContent,
               cut: table.getBoundingClientRect().right > document.documentElement.clientWidth + 1
                 || !!box && (getComputedStyle(box).overflow !== "visible" || getComputedStyle(box).maxHeight !== "none") }; }));
  await page.emulateMediaType(null);

  // A phone.
  await page.setViewport({ width: 412, height: 900 });
  await page.goto(url.split("#")[0], { waitUntil: "load" });
  await page.reload({ waitUntil: "load" });
  seen.layout_412 = await layout(page);
  seen.small_targets_412 = await smallTargets(page);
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
