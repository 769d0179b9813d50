// A page whose data holds what could end or hide its data block ("<!--<script>" in a source
// line and in a label) and whose labels hold a word of 10,000 characters, opened on those
// builds at 1280 and at 412 pixels: whether its script ran and drew the diff, the diff's source
// lines as shown, and whether the page scrolls sideways.
"use strict";

module.exports = async (page, { url }) => {
  const seen = {};
  for (const width of [1280, 412]) {
    await page.setViewport({ width, height: 900 });
    await page.goto(url, { waitUntil: "load" });
    await page.reload({ waitUntil: "load" });
    seen[width] = await page.evaluate(() => ({
      scripted: document.body.classList.contains("scripted"),
      scripts: document.scripts.length,
      data: (() => { try { return Object.keys(JSON.parse(document.getElementById("page-data").textContent).builds).length; }
                     catch (error) { return String(error); } })(),
      open: [...document.querySelectorAll("#code-table .panel-head")].map((th) => th.dataset.build),
      sources: [...document.querySelectorAll("#diff-table code.line")].map((code) => code.innerText),
      scroll_width: document.documentElement.scrollWidth,
      client_width: document.documentElement.clientWidth,
    }));
  }
  return seen;
};
