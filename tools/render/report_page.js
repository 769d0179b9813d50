// The report page's choices. Every view is named by the address's hash
// (#open=gcc-12/opt,gcc-12/noopt&line=29&heat=shares): a choice only sets the hash,
// and the page is drawn from the hash, so reload, Back and a copied address all
// show the same view. The figures come from the page's data, made once from
// report.json; here only the difference and the ratio of two builds are worked out.
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("page-data").textContent);
  var builds = data.builds;
  var MAX_OPEN = 4;

  function el(tag, attributes, children) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (name) {
      if (name === "text") { node.textContent = attributes[name]; }
      else { node.setAttribute(name, attributes[name]); }
    });
    (children || []).forEach(function (child) {
      if (child !== null) { node.appendChild(typeof child === "string" ? document.createTextNode(child) : child); }
    });
    return node;
  }
  function grouped(value) { return value === null || value === undefined ? "" : value.toLocaleString("en-US"); }

  // The state, read from and written to the hash.
  function defaults() {
    return data.pairs.length ? [data.pairs[0][1], data.pairs[0][2]] : data.opened.slice();
  }
  function readState() {
    var state = { open: null, line: null, heat: "counts" };
    location.hash.replace(/^#/, "").split("&").forEach(function (part) {
      var pair = part.split("="), value = decodeURIComponent(pair[1] || "");
      if (pair[0] === "open") {
        state.open = value.split(",").filter(function (key) { return builds[key] && builds[key].code; });
      } else if (pair[0] === "line") { state.line = value; }
      else if (pair[0] === "heat" && value === "shares") { state.heat = "shares"; }
    });
    if (state.open === null) { state.open = defaults(); }
    return state;
  }
  function address(state) {
    var parts = ["open=" + state.open.join(",")];
    if (state.line !== null && state.line !== "") { parts.push("line=" + state.line); }
    if (state.heat === "shares") { parts.push("heat=shares"); }
    return "#" + parts.join("&");
  }
  // What gets the focus once the view is drawn again: a redraw replaces the diff and the
  // code, and the keyboard's place with them.
  var focusNext = null;
  function go(change, scroll, focus) {
    var state = readState();
    Object.keys(change).forEach(function (name) { state[name] = change[name]; });
    var target = address(state);
    focusNext = focus || null;
    if (scroll) { document.getElementById("view").scrollIntoView(); }
    if (target !== location.hash) { location.hash = target; } else { draw(); }
  }
  function focusDiff() {
    var box = document.querySelector("#diff .scroll") || document.querySelector("#panels .scroll");
    if (box) { box.focus({ preventScroll: true }); }
  }
  function focusPin(table, line) {
    return function () {
      var button = document.querySelector("#" + table + ' button[data-pin="' + line + '"]');
      if (button) { button.focus(); } else { focusDiff(); }
    };
  }

  // The diff: per source line, each build's instructions and calls, the difference, the ratio.
  function lineEntries() {
    return data.source.map(function (s) { return [String(s[0]), s[1]]; })
      .concat([["", "elsewhere (not on a line of fibonacci)"]]);
  }
  function ratio(a, b) {
    if (b === 0) { return a === 0 ? "" : "\u221e"; }
    return (a / b).toFixed(3);
  }
  function signed(value) { return (value > 0 ? "+" : value < 0 ? "\u2212" : "") + grouped(Math.abs(value)); }
  function diffTable(a, b, state) {
    var A = builds[a], B = builds[b];
    var head = el("tr", {}, [el("th", { scope: "col", text: "line" }), el("th", { scope: "col", text: "source" })]);
    [[A, "A"], [B, "B"]].forEach(function (pair) {
      head.appendChild(el("th", { scope: "col", class: "num", text: pair[1] + ": instructions" }));
      head.appendChild(el("th", { scope: "col", class: "num", text: pair[1] + ": calls" }));
    });
    ["A \u2212 B instructions", "A / B", "A \u2212 B calls"].forEach(function (title) {
      head.appendChild(el("th", { scope: "col", class: "num", text: title }));
    });
    var body = el("tbody");
    function row(line, text, x, y, cls) {
      var tr = el("tr", { "data-line": line, class: cls || "" }, [
        el("th", { scope: "row", class: "num" }, [line === "total" ? "total" : el("button", {
          type: "button", class: "pin", "data-pin": line, "aria-pressed": String(state.line === line),
          "aria-label": "pin line " + (line || "elsewhere"), text: line || "?" })]),
        el("td", {}, [el("code", { text: text })])]);
      [x[0], x[1], y[0], y[1]].forEach(function (v, i) {
        tr.appendChild(el("td", { class: "num", "data-v": v, "data-col": ["a", "ac", "b", "bc"][i], text: grouped(v) }));
      });
      tr.appendChild(el("td", { class: "num", text: signed(x[0] - y[0]) }));
      tr.appendChild(el("td", { class: "num", text: ratio(x[0], y[0]) }));
      tr.appendChild(el("td", { class: "num", text: signed(x[1] - y[1]) }));
      if (line !== "total") {
        tr.addEventListener("click", function (event) {
          if (!event.target.closest("button")) { pin(line, "diff-table"); }
        });
      }
      if (state.line === line) { tr.classList.add("pinned"); }
      return tr;
    }
    lineEntries().forEach(function (entry) {
      var x = A.lines[entry[0]] || [0, 0], y = B.lines[entry[0]] || [0, 0];
      if (entry[0] === "" && !x[0] && !y[0]) { return; }
      body.appendChild(row(entry[0], entry[1], x, y));
    });
    var foot = el("tfoot", {}, [row("total", "the whole call, the outermost call included",
                                    [A.total, A.calls], [B.total, B.calls], "total")]);
    var caption = el("caption", {}, ["A: " + A.title + " against B: " + B.title +
      ", for one call of fibonacci(" + data.n + "), exact (callgrind); the text makes " +
      grouped(data.text_calls) + " calls. Click a line to pin it."]);
    return box(el("table", { class: "diff", id: "diff-table" }, [caption, el("thead", {}, [head]), body, foot]),
               "diff of " + A.title + " and " + B.title);
  }
  // Beside the counts, the time: each build's time per call, the ratio of the two with an
  // interval that holds wherever both builds' intervals hold (so with at least the sum of
  // their confidences less one), and that ratio split into fewer instructions times faster
  // instructions.
  function times(value, low, high) { return value.toFixed(2) + "x (" + low.toFixed(2) + "x\u2013" + high.toFixed(2) + "x)"; }
  function timeTable(a, b) {
    var A = builds[a], B = builds[b];
    function ns(build) { return build.time.median.toFixed(3) + " ns"; }
    var rows = [[A, "A"], [B, "B"]].map(function (pair) {
      var build = pair[0], t = build.time;
      return el("tr", {}, [el("th", { scope: "row", text: pair[1] + ": " + build.title }),
        el("td", { class: "num", text: t ? ns(build) : "not timed" }),
        el("td", { class: "num", text: t ? t.low.toFixed(3) + "\u2013" + t.high.toFixed(3) + " (" + Math.round(100 * t.coverage) + "%)" : "" }),
        el("td", { class: "num", text: build.per_call ? build.per_call.toFixed(2) : "" }),
        el("td", { class: "num", text: t && build.per_call ? (t.median / build.per_call).toFixed(4) : "" })]);
    });
    var head = el("tr", {}, ["build", "time per call", "interval (confidence)", "instructions per call", "ns per instruction"]
      .map(function (title, i) { return el("th", { scope: "col", class: i ? "num" : "", text: title }); }));
    var words = "Both need a time for the ratio; " + (A.time ? B.title : A.title) + " was not timed.";
    if (A.time && B.time) {
      var fast = A.time.median <= B.time.median ? A : B, slow = fast === A ? B : A;
      var ratio = slow.time.median / fast.time.median;
      var sure = Math.max(0, Math.round(100 * (fast.time.coverage + slow.time.coverage - 1)));
      words = fast.title + " is " + times(ratio, slow.time.low / fast.time.high, slow.time.high / fast.time.low) +
        " as fast as " + slow.title + ", an interval of at least " + sure + "%";
      if (fast.per_call && slow.per_call) {
        var count = slow.per_call / fast.per_call, each = ratio / count;
        words += ": " + (count >= 1 ? count.toFixed(2) + "x fewer instructions" : (1 / count).toFixed(2) + "x more instructions") +
          " \u00d7 " + (each >= 1 ? each.toFixed(2) + "x faster instructions" : (1 / each).toFixed(2) + "x slower instructions");
      }
      words += ".";
    }
    return el("div", { class: "pair-time" }, [
      box(el("table", { class: "pair-time", id: "pair-time" }, [
        el("caption", { text: "Time per call of fibonacci, processor time, at the timed n; instructions per call of the text there, exact" }),
        el("thead", {}, [head]), el("tbody", {}, rows)]), "time of " + A.title + " and " + B.title, " pair-box"),
      el("p", { class: "ratio", id: "pair-ratio", text: words })]);
  }
  function box(content, label, extra) {
    return el("div", { class: "scroll" + (extra || ""), role: "region", tabindex: "0", "aria-label": label }, [content]);
  }

  // The machine code of the open builds, aligned by source line, on one bar scale.
  function header(key) {
    var b = builds[key];
    var same = b.same.map(function (k) { return builds[k].label; });
    return el("th", { scope: "colgroup", colspan: "3", class: "panel-head", "data-build": key }, [
      el("span", { class: "title", text: b.title }), " ",
      el("span", { text: b.compiler + (b.platform === "windows" ? ", for Windows" : "") }),
      el("br"), el("code", { text: b.flags || "(no flags)" }),
      same.length ? el("span", { class: "same", text: " same code as " + same.join(", ") }) : null,
      el("br"), el("span", { class: "meta", text: grouped(b.total) + " instructions, " +
        grouped(b.calls) + " real calls in fibonacci(" + data.n + ")" }), " ",
      el("button", { type: "button", class: "close", "data-close": key, "aria-label": "close " + b.title, text: "\u00d7" })]);
  }
  function codeTable(open, state) {
    var most = 1;
    open.forEach(function (key) { builds[key].code.forEach(function (i) { most = Math.max(most, i[3]); }); });
    var headRow = el("tr", {}, [el("th", { scope: "col", class: "source", text: "source line" })]);
    open.forEach(function (key) { headRow.appendChild(header(key)); });
    var body = el("tbody");
    lineEntries().forEach(function (entry) {
      var line = entry[0];
      var per = open.map(function (key) {
        return builds[key].code.filter(function (i) { return String(i[2] === null ? "" : i[2]) === line; });
      });
      var rows = Math.max.apply(null, per.map(function (list) { return list.length; }));
      if (!rows && line === "") { return; }
      var top = el("tr", { class: "src", "data-line": line }, [
        el("th", { scope: "row", class: "source" }, [
          el("button", { type: "button", class: "pin", "data-pin": line, "aria-pressed": String(state.line === line),
                         text: (line || "?") + "  " + entry[1].trim() })])]);
      open.forEach(function (key) {
        var t = builds[key].lines[line] || [0, 0];
        top.appendChild(el("td", { colspan: "3", class: "sub", "data-build": key, "data-v": t[0],
          text: grouped(t[0]) + " instructions" + (t[1] ? ", " + grouped(t[1]) + " calls made" : "") }));
      });
      if (state.line === line) { top.classList.add("pinned"); }
      body.appendChild(top);
      for (var r = 0; r < rows; r++) {
        var tr = el("tr", { class: "ins" + (state.line === line ? " pinned" : ""), "data-line": line }, [el("td", { class: "source" })]);
        per.forEach(function (list) {
          var i = list[r];
          if (!i) { tr.appendChild(el("td", { colspan: "3", class: "empty" })); return; }
          var bar = el("td", { class: "bar num", "data-count": i[3] }, [
            el("span", { class: "fill", style: "width:" + (100 * i[3] / most).toFixed(1) + "%" }), grouped(i[3])]);
          var mark = i[5] === "call" ? el("span", { class: "mark", text: " \u27f5 calls fibonacci " + grouped(i[4]) + "\u00d7" })
            : i[5] === "back" ? el("span", { class: "mark", text: " \u21b0 loops back" }) : null;
          tr.appendChild(bar);
          tr.appendChild(el("td", { class: "addr", text: i[0] }));
          tr.appendChild(el("td", { class: "asm" }, [el("code", { text: i[1] }), mark]));
        });
        body.appendChild(tr);
      }
    });
    var caption = el("caption", { text: "The machine code of each open build, grouped by source line, in address " +
      "order within a line; each bar is the times the instruction ran in one call of fibonacci(" + data.n +
      "), all bars on one scale (the longest: " + grouped(most) + "). \u27f5 marks the remaining calls, \u21b0 the backward jumps." });
    return box(el("table", { class: "code", id: "code-table" }, [caption, el("thead", {}, [headRow]), body]),
               "machine code of the open builds", " code-box");
  }

  function suggestions(key) {
    var b = builds[key], found = [];
    function offer(other, words) { if (builds[other] && builds[other].code && other !== key) { found.push([other, words]); } }
    offer(b.tree + "/noopt", "against its -O0");
    offer(b.tree + "/opt", "against -O2");
    offer(b.tree + "/O3", "against -O3");
    data.order.forEach(function (other) {
      var o = builds[other];
      if (o.build === b.build && o.tree !== b.tree && o.platform === b.platform) { offer(other, "against " + o.title); }
    });
    var items = found.map(function (pair) {
      return el("li", {}, [el("a", { href: address({ open: [key, pair[0]], line: null, heat: readState().heat }), text: pair[1] })]);
    });
    return el("div", { class: "pairs" }, ["Open " + b.title + " beside:", el("ul", { class: "offers" }, items)]);
  }

  function pin(line, table) {
    var state = readState();
    go({ line: state.line === line ? null : line }, false, focusPin(table, line));
  }

  function draw() {
    var state = readState();
    var diff = document.getElementById("diff"), panels = document.getElementById("panels");
    diff.textContent = ""; panels.textContent = "";
    if (state.open.length >= 2) {
      diff.appendChild(timeTable(state.open[0], state.open[1]));
      diff.appendChild(diffTable(state.open[0], state.open[1], state));
    }
    else if (state.open.length === 1) { diff.appendChild(suggestions(state.open[0])); }
    if (state.open.length) { panels.appendChild(codeTable(state.open, state)); }
    else { panels.appendChild(el("p", { text: "No build open: choose one in the grid above." })); }
    var open = {};
    state.open.forEach(function (key, i) { open[key] = String.fromCharCode(65 + i); });
    document.querySelectorAll("a.cell").forEach(function (cell) {
      var which = open[cell.dataset.key];
      cell.classList.toggle("open", !!which);
      cell.dataset.which = which || "";
    });
    document.getElementById("choice").textContent = state.open.length === 1
      ? builds[state.open[0]].title + " is open below; click a second build to compare it with."
      : "Open: " + state.open.map(function (k) { return builds[k].title; }).join(" against ") +
        ". Click a build to open it alone, then a second to compare; Shift-click adds one.";
    document.querySelectorAll("#heatmap tbody tr").forEach(function (row) {
      row.classList.toggle("pinned", state.line !== null && row.dataset.line === state.line);
    });
    document.getElementById("heat-" + state.heat).checked = true;
    if (state.line !== null) {
      var codeBox = panels.querySelector(".code-box"), target = panels.querySelector('tr.src[data-line="' + state.line + '"]');
      if (codeBox && target) {
        codeBox.scrollTop = target.offsetTop - codeBox.querySelector("thead").offsetHeight;
      }
    }
    var focus = focusNext;
    focusNext = null;
    if (focus) { focus(); }
  }

  // Choices become addresses.
  document.addEventListener("click", function (event) {
    var link = event.target.closest("a[href^='#']");
    var button = event.target.closest("button");
    if (button && button.dataset.pin !== undefined) { pin(button.dataset.pin, button.closest("table").id); return; }
    if (button && button.dataset.close) {
      go({ open: readState().open.filter(function (k) { return k !== button.dataset.close; }) }, false, focusDiff);
      return;
    }
    if (!link) { return; }
    var href = link.getAttribute("href");
    if (link.classList.contains("cell")) {
      event.preventDefault();
      var key = link.dataset.key, open = readState().open;
      if (event.shiftKey || event.ctrlKey || event.metaKey) {
        open = open.filter(function (k) { return k !== key; }).concat([key]).slice(-MAX_OPEN);
      } else if (open.length === 1 && open[0] !== key) { open = [open[0], key]; }
      else { open = [key]; }
      go({ open: open }, open.length >= 2, open.length >= 2 ? focusDiff : null);
    } else if (/^#(open|line|heat)=/.test(href)) {
      event.preventDefault();
      // The heat map's switch stays as it is.
      if (readState().heat === "shares" && !/heat=/.test(href)) { href += "&heat=shares"; }
      var line = /line=([^&]*)/.exec(href);
      focusNext = line ? focusPin("code-table", decodeURIComponent(line[1])) : focusDiff;
      document.getElementById("view").scrollIntoView();
      if (href !== location.hash) { location.hash = href; } else { draw(); }
    } else {
      // A link to a part of the page keeps the view's address.
      var target = document.getElementById(href.slice(1));
      if (target) {
        event.preventDefault();
        if (target.tagName === "DETAILS") { target.open = true; }
        target.scrollIntoView();
        if (!target.hasAttribute("tabindex")) { target.setAttribute("tabindex", "-1"); }
        target.focus({ preventScroll: true });
      }
    }
  });
  document.querySelectorAll("input[name=heat]").forEach(function (input) {
    input.addEventListener("change", function () { go({ heat: input.value }); });
  });
  document.querySelectorAll("button.fold").forEach(function (button) {
    button.addEventListener("click", function () {
      var open = button.getAttribute("aria-expanded") !== "true";
      var group = button.dataset.group;
      button.setAttribute("aria-expanded", String(open));
      document.querySelectorAll('#heatmap .rest[data-tree="' + group + '"]').forEach(function (cell) { cell.hidden = !open; });
      var th = button.parentNode;
      if (!th.dataset.span) { th.dataset.span = th.colSpan; }
      th.colSpan = open ? Number(th.dataset.span) : 1;
    });
  });

  // The heat map is one stop of the Tab key; the arrows move within it (Home and End to a
  // row's ends), the focus staying where it was left.
  (function () {
    var table = document.getElementById("heatmap");
    var targets = Array.prototype.slice.call(table.querySelectorAll("a, button"));
    if (!targets.length) { return; }
    table.closest(".scroll").removeAttribute("tabindex");
    targets.forEach(function (t, i) { t.tabIndex = i ? -1 : 0; });
    function shown(t) { return !t.closest("[hidden]"); }
    function middle(t) { var r = t.closest("th, td").getBoundingClientRect(); return (r.left + r.right) / 2; }
    function inRow(row) {
      return targets.filter(function (t) { return t.closest("tr") === row && shown(t); });
    }
    function near(row, x) {
      // The target of this row whose cell is in the same column, if it has one.
      return inRow(row).filter(function (t) {
        var r = t.closest("th, td").getBoundingClientRect();
        return r.left <= x && x <= r.right;
      })[0] || null;
    }
    function move(from, to) {
      if (!to) { return; }
      from.tabIndex = -1; to.tabIndex = 0; to.focus();
      to.scrollIntoView({ block: "nearest", inline: "nearest" });
    }
    table.addEventListener("keydown", function (event) {
      var from = event.target.closest("a, button");
      if (!from || targets.indexOf(from) < 0) { return; }
      var row = from.closest("tr"), rows = Array.prototype.slice.call(table.rows);
      var here = inRow(row), i = here.indexOf(from), to = null, r = rows.indexOf(row);
      if (event.key === "ArrowRight") { to = here[i + 1]; }
      else if (event.key === "ArrowLeft") { to = here[i - 1]; }
      else if (event.key === "Home") { to = here[0]; }
      else if (event.key === "End") { to = here[here.length - 1]; }
      else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        var step = event.key === "ArrowDown" ? 1 : -1;
        for (r += step; r >= 0 && r < rows.length && !to; r += step) { to = near(rows[r], middle(from)); }
      } else { return; }
      event.preventDefault();
      move(from, to);
    });
    table.addEventListener("focusin", function (event) {
      var t = event.target.closest("a, button");
      if (t && targets.indexOf(t) >= 0) { targets.forEach(function (o) { o.tabIndex = o === t ? 0 : -1; }); }
    });
  })();

  // Sortable tables; empty cells last in either direction.
  function value(cell, numeric) {
    var text = cell.textContent.trim();
    if (text === "") { return null; }
    if (!numeric) { return text.toLowerCase(); }
    var n = parseFloat(text.replace(/,/g, ""));
    return isNaN(n) ? null : n;
  }
  document.querySelectorAll("table.sortable").forEach(function (table) {
    table.querySelectorAll("thead th").forEach(function (th, column) {
      var label = th.textContent;
      th.textContent = "";
      var button = el("button", { type: "button", class: "sort", text: label });
      th.appendChild(button);
      button.addEventListener("click", function () {
        var numeric = th.classList.contains("num");
        var ascending = th.getAttribute("aria-sort") !== "ascending";
        table.querySelectorAll("thead th").forEach(function (h) { h.removeAttribute("aria-sort"); });
        th.setAttribute("aria-sort", ascending ? "ascending" : "descending");
        var rows = Array.prototype.slice.call(table.tBodies[0].rows);
        rows.sort(function (a, b) {
          var x = value(a.cells[column], numeric), y = value(b.cells[column], numeric);
          if (x === null || y === null) { return (x === null) - (y === null); }
          return (x < y ? -1 : x > y ? 1 : 0) * (ascending ? 1 : -1);
        });
        rows.forEach(function (row) { table.tBodies[0].appendChild(row); });
      });
    });
  });

  window.addEventListener("hashchange", draw);
  document.body.classList.add("scripted");
  draw();
  performance.mark("report-page-ready");
})();
