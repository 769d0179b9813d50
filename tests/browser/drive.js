// Opens one page in Chromium through the DevTools protocol and runs a check against it.
//
//   node drive.js CHECK URL FOLDER
//
// CHECK is a module exporting async (page, context) => result, where context holds the
// browser, the url, the folder to leave screenshots in and axe-core's script. What it
// returns is printed as JSON, with every console error and uncaught exception of the page.
"use strict";
const path = require("path");
const puppeteer = require("puppeteer-core");

async function main([check, url, folder]) {
  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync"];
  // Chromium will not start as root with its sandbox on; users are not root.
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "chromium", headless: true, args: flags,
    userDataDir: path.join(folder, "profile"),
    // A guard against a hang, not a measure: a machine busy with other work is slow.
    protocolTimeout: 600000,
  });
  const errors = [];
  try {
    const page = await browser.newPage();
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.setViewport({ width: 1280, height: 900 });
    const context = { browser, url, folder, errors,
                      axe: require.resolve("axe-core/axe.min.js") };
    const result = await require(path.resolve(check))(page, context);
    process.stdout.write(JSON.stringify({ result, errors }) + "\n");
  } finally {
    await browser.close();
  }
}

main(process.argv.slice(2)).catch((error) => {
  process.stderr.write(String(error && error.stack || error) + "\n");
  process.exit(1);
});
