// The runner's page as a reader sees it: its text, its plots, what it fetched, and what
// axe-core finds wrong with it, at a desktop's width and at a phone's.
"use strict";
const fs = require("fs");

module.exports = async (page, { url, folder, axe }) => {
  const fetched = [];
  page.on("request", (request) => {
    if (!request.url().startsWith("file:") && !request.url().startsWith("data:")) {
      fetched.push(request.url());
    }
  });
  await page.goto(url, { waitUntil: "load" });
  await page.evaluate(fs.readFileSync(axe, "utf8"));  // past the page's policy, as a reader's tools are
  const violations = await page.evaluate(async () =>
    (await window.axe.run()).violations.map((v) => `${v.id} (${v.impact})`));
  const seen = await page.evaluate(() => ({
    title: document.title,
    text: document.body.innerText,
    headings: [...document.querySelectorAll("h2")].map((h) => h.textContent),
    plots: [...document.querySelectorAll("figure svg")].map((svg) => ({
      label: svg.getAttribute("aria-label"),
      width: svg.getBoundingClientRect().width,
      marks: svg.querySelectorAll("circle, rect, polyline, line").length,
    })),
  }));
  await page.screenshot({ path: `${folder}/desktop.png`, fullPage: true });
  // A phone: the plots' words at 11 pixels or more, names whole, tables within their boxes.
  await page.setViewport({ width: 412, height: 900 });
  seen.phone = await page.evaluate(() => ({
    text_px: [...document.querySelectorAll("svg[viewBox] text")].filter((t) => t.getClientRects().length).map((t) => {
      const svg = t.ownerSVGElement;
      return parseFloat(getComputedStyle(t).fontSize) * svg.getBoundingClientRect().width / svg.viewBox.baseVal.width; }),
    broken: [...document.querySelectorAll("td, th")].filter((c) => /^fibonacci\w*$/.test(c.textContent.trim()))
      .filter((c) => { const range = document.createRange(); range.selectNodeContents(c);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1; })
      .map((c) => c.textContent.trim()),
    wider: [...document.querySelectorAll("table")].filter((t) => t.closest(".scroll")
      && t.getBoundingClientRect().width > t.closest(".scroll").clientWidth + 1).map((t) => t.id),
  }));
  await page.setViewport({ width: 390, height: 800 });
  seen.phone_overflow = await page.evaluate(
    () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  await page.screenshot({ path: `${folder}/phone.png` });
  return { ...seen, fetched, violations };
};
