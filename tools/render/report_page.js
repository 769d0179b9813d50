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
  var LONG_WORD = 40;  // as the page's markup: a longer word is cut, whole on demand
  // A phone's width: the diff and the machine code stack their builds.
  var narrow = window.matchMedia("(max-width: 700px)");

  // The build whose code a build runs: the first of its very same code holds it.
  function counted(key) { return builds[builds[key].first]; }

  // Words as the page's markup shows them: a word with a hyphen whole on its line, a word
  // longer than any line cut, whole in its title.
  function words(text) {
    var nodes = [];
    String(text).split(" ").forEach(function (word, i) {
      if (i) { nodes.push(" "); }
      if (word.length > LONG_WORD) { nodes.push(el("span", { class: "long", title: word, text: word })); }
      else if (word.length > 1 && word.indexOf("-") >= 0) { nodes.push(el("span", { class: "w", text: word })); }
      else if (word) { nodes.push(word); }
    });
    return nodes;
  }
  function el(tag, attributes, children) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (name) {
      if (name === "text") { node.textContent = attributes[name]; }
      else if (name === "words") { node.append.apply(node, words(attributes[name])); }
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
        state.open = value.split(",").filter(function (key) { return builds[key] && counted(key).code; });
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
  // On a phone each line's source is a row of its own above its figures, a build's calls
  // under its instructions.
  function lineEntries() {
    return data.source.map(function (s) { return [String(s[0]), s[1]]; })
      .concat([["", "elsewhere (not on a line of fibonacci)"]]);
  }
  function ratio(a, b) {
    if (b === 0) { return a === 0 ? "" : "\u221e"; }
    return (a / b).toFixed(3);
  }
  function signed(value) { return (value > 0 ? "+" : value < 0 ? "\u2212" : "") + grouped(Math.abs(value)); }
  // A line's pin: in the diff its number, named "pin line 24"; in the code, the number and the
  // source line, which name it.
  function pinButton(line, children) {
    return el("button", children ? { type: "button", class: "pin", "data-pin": line, "aria-pressed": "false" }
      : { type: "button", class: "pin", "data-pin": line, "aria-pressed": "false",
          "aria-label": "pin line " + (line || "elsewhere") }, children || [line || "?"]);
  }
  function diffTable(a, b, state) {
    var A = builds[a], B = builds[b], stacked = narrow.matches;
    var head = el("tr", {}, [el("th", { scope: "col", text: "line" }), el("th", { scope: "col", text: "source" })]);
    if (stacked) {
      head = el("tr", {}, [el("th", { scope: "col", text: "line" })]);
      [["A", "instructions, calls"], ["B", "instructions, calls"], ["A \u2212 B", "instructions, calls"], ["A / B", "instructions"]]
        .forEach(function (title) {
          head.appendChild(el("th", { scope: "col", class: "num" }, [title[0], el("br"), el("small", { text: title[1] })]));
        });
    } else {
      [[A, "A"], [B, "B"]].forEach(function (pair) {
        head.appendChild(el("th", { scope: "col", class: "num", text: pair[1] + ": instructions" }));
        head.appendChild(el("th", { scope: "col", class: "num", text: pair[1] + ": calls" }));
      });
      ["A \u2212 B instructions", "A / B", "A \u2212 B calls"].forEach(function (title) {
        head.appendChild(el("th", { scope: "col", class: "num", text: title }));
      });
    }
    var body = el("tbody");
    function figure(v, col) { return el("span", { class: "v", "data-v": v, "data-col": col, text: grouped(v) }); }
    function row(line, text, x, y, cls) {
      var rows = [];
      var label = line === "total" ? el("span", { text: "total" }) : pinButton(line);
      var source = el("code", { class: "line", text: text });
      if (stacked) {
        rows.push(el("tr", { "data-line": line, class: "text " + (cls || "") }, [
          el("th", { scope: "row", class: "num", rowspan: "2" }, [label]), el("td", { colspan: "4" }, [source])]));
        rows.push(el("tr", { "data-line": line, class: "figures " + (cls || "") }, [
          el("td", { class: "num" }, [figure(x[0], "a"), el("br"), figure(x[1], "ac")]),
          el("td", { class: "num" }, [figure(y[0], "b"), el("br"), figure(y[1], "bc")]),
          el("td", { class: "num" }, [signed(x[0] - y[0]), el("br"), signed(x[1] - y[1])]),
          el("td", { class: "num", text: ratio(x[0], y[0]) })]));
      } else {
        var tr = el("tr", { "data-line": line, class: cls || "" }, [el("th", { scope: "row", class: "num" }, [label]),
                                                                   el("td", {}, [source])]);
        [x[0], x[1], y[0], y[1]].forEach(function (v, i) {
          tr.appendChild(el("td", { class: "num" }, [figure(v, ["a", "ac", "b", "bc"][i])]));
        });
        tr.appendChild(el("td", { class: "num", text: signed(x[0] - y[0]) }));
        tr.appendChild(el("td", { class: "num", text: ratio(x[0], y[0]) }));
        tr.appendChild(el("td", { class: "num", text: signed(x[1] - y[1]) }));
        rows.push(tr);
      }
      rows.forEach(function (tr) {
        if (line !== "total") {
          tr.addEventListener("click", function (event) {
            if (!event.target.closest("button")) { pin(line, "diff-table"); }
          });
        }
        if (state.line === line) { tr.classList.add("pinned"); }
      });
      if (state.line === line && line !== "total") { label.setAttribute("aria-pressed", "true"); }
      return rows;
    }
    var A_ = counted(a), B_ = counted(b);
    lineEntries().forEach(function (entry) {
      var x = A_.lines[entry[0]] || [0, 0], y = B_.lines[entry[0]] || [0, 0];
      if (entry[0] === "" && !x[0] && !y[0]) { return; }
      row(entry[0], entry[1], x, y).forEach(function (tr) { body.appendChild(tr); });
    });
    var foot = el("tfoot", {}, row("total", "the whole call, the outermost call included",
                                   [A.total, A.calls], [B.total, B.calls], "total"));
    var caption = el("caption", {}, words("A: " + A.title + " against B: " + B.title +
      ", for one call of fibonacci(" + data.n + "), exact (callgrind); the text makes " +
      grouped(data.text_calls) + " calls. Click a line to pin it."));
    return box(el("table", { class: "diff" + (stacked ? " stacked" : ""), id: "diff-table" }, [caption, el("thead", {}, [head]), body, foot]),
               "diff of " + A.title + " and " + B.title);
  }
  // Beside the counts, the time: each build's time per call, the ratio of the two with an
  // interval that holds wherever both builds' intervals hold (so with at least the sum of
  // their confidences less one), and that ratio split into fewer instructions times faster
  // instructions. On a phone the builds are its columns, the figures its rows.
  function times(value, low, high) { return value.toFixed(2) + "x (" + low.toFixed(2) + "x\u2013" + high.toFixed(2) + "x)"; }
  function timeTable(a, b) {
    var A = builds[a], B = builds[b];
    var titles = ["time per call", "interval (confidence)", "instructions per call", "ns per instruction"];
    function figures(build) {
      var t = build.time;
      return [t ? t.median.toFixed(3) + " ns" : "not timed",
              t ? t.low.toFixed(3) + "\u2013" + t.high.toFixed(3) + " (" + Math.round(100 * t.coverage) + "%)" : "",
              build.per_call ? build.per_call.toFixed(2) : "",
              t && build.per_call ? (t.median / build.per_call).toFixed(4) : ""];
    }
    var pairs = [[A, "A"], [B, "B"]], head, rows;
    if (narrow.matches) {
      head = el("tr", {}, [el("th", { scope: "col", text: "build" })].concat(pairs.map(function (pair) {
        return el("th", { scope: "col", class: "num", words: pair[1] + ": " + pair[0].title });
      })));
      rows = titles.map(function (title, i) {
        return el("tr", {}, [el("th", { scope: "row", text: title })].concat(pairs.map(function (pair) {
          return el("td", { class: "num", text: figures(pair[0])[i] });
        })));
      });
    } else {
      head = el("tr", {}, ["build"].concat(titles).map(function (title, i) {
        return el("th", { scope: "col", class: i ? "num" : "", text: title });
      }));
      rows = pairs.map(function (pair) {
        return el("tr", {}, [el("th", { scope: "row", words: pair[1] + ": " + pair[0].title })].concat(
          figures(pair[0]).map(function (text) { return el("td", { class: "num", text: text }); })));
      });
    }
    var said = "Both need a time for the ratio; " + (A.time ? B.title : A.title) + " was not timed.";
    if (A.time && B.time) {
      var fast = A.time.median <= B.time.median ? A : B, slow = fast === A ? B : A;
      var ratio = slow.time.median / fast.time.median;
      var sure = Math.max(0, Math.round(100 * (fast.time.coverage + slow.time.coverage - 1)));
      said = fast.title + " is " + times(ratio, slow.time.low / fast.time.high, slow.time.high / fast.time.low) +
        " as fast as " + slow.title + ", an interval of at least " + sure + "%";
      if (fast.per_call && slow.per_call) {
        var count = slow.per_call / fast.per_call, each = ratio / count;
        said += ": " + (count >= 1 ? count.toFixed(2) + "x fewer instructions" : (1 / count).toFixed(2) + "x more instructions") +
          " \u00d7 " + (each >= 1 ? each.toFixed(2) + "x faster instructions" : (1 / each).toFixed(2) + "x slower instructions");
      }
      said += ".";
    }
    return el("div", { class: "pair-time" }, [
      box(el("table", { class: "pair-time", id: "pair-time" }, [
        el("caption", { text: "Time per call of fibonacci, processor time, at the timed n; instructions per call of the text there, exact" }),
        el("thead", {}, [head]), el("tbody", {}, rows)]), "time of " + A.title + " and " + B.title, " pair-box"),
      el("p", { class: "ratio", id: "pair-ratio", words: said })]);
  }
  function box(content, label, extra) {
    return el("div", { class: "scroll" + (extra || ""), role: "region", tabindex: "0", "aria-label": label }, [content]);
  }

  // The machine code of the open builds, aligned by source line, on one bar scale; each
  // instruction's count beside its bar. On a phone the builds are one under the other.
  function header(key, span) {
    var b = builds[key], first = builds[b.first];
    var same = b.first === key ? b.same.map(function (k) { return builds[k].label; }) : [first.label];
    return el("th", { scope: "colgroup", colspan: String(span), class: "panel-head", "data-build": key }, [
      el("button", { type: "button", class: "close", "data-close": key }, [
        el("span", { "aria-hidden": "true", text: "\u00d7" }), el("span", { class: "sr", words: "close " + b.title })]),
      el("span", { class: "title", words: b.title }), " ",
      el("span", { words: b.compiler + (b.platform === "windows" ? ", for Windows" : "") }),
      el("br"), el("code", { words: b.flags || "(no flags)" }),
      same.length ? el("span", { class: "same", words: " same code as " + same.join(", ") }) : null,
      el("br"), el("span", { class: "meta", text: grouped(b.total) + " instructions, " +
        grouped(b.calls) + " real calls in fibonacci(" + data.n + ")" })]);
  }
  function sourceButton(line, text) {
    return pinButton(line, [el("span", { class: "ln", text: line || "?" }), " ", el("code", { class: "line", text: text })]);
  }
  function instructionCells(i, most) {
    var mark = i[5] === "call" ? el("span", { class: "mark", text: " \u27f5 calls fibonacci " + grouped(i[4]) + "\u00d7" })
      : i[5] === "back" ? el("span", { class: "mark", text: " \u21b0 loops back" }) : null;
    return [el("td", { class: "bar num", "data-count": i[3] }, [
              el("span", { class: "n", text: grouped(i[3]) }),
              el("span", { class: "track" }, [el("span", { class: "fill", style: "width:" + (100 * i[3] / most).toFixed(1) + "%" })])]),
            el("td", { class: "addr", text: i[0] }),
            el("td", { class: "asm" }, [el("code", { text: i[1] }), mark])];
  }
  function codeTable(open, state) {
    var most = 1, stacked = narrow.matches;
    open.forEach(function (key) { counted(key).code.forEach(function (i) { most = Math.max(most, i[3]); }); });
    function per(key, line) {
      return counted(key).code.filter(function (i) { return String(i[2] === null ? "" : i[2]) === line; });
    }
    function subtotal(key, line) {
      var t = counted(key).lines[line] || [0, 0];
      return [t[0], grouped(t[0]) + " instructions" + (t[1] ? ", " + grouped(t[1]) + " calls made" : "")];
    }
    var parts = [];
    if (stacked) {
      open.forEach(function (key) {
        var body = el("tbody", { "data-build": key }, [el("tr", {}, [header(key, 3)])]);
        lineEntries().forEach(function (entry) {
          var line = entry[0], list = per(key, line), t = subtotal(key, line);
          if (!list.length && line === "") { return; }
          body.appendChild(el("tr", { class: "src" + (state.line === line ? " pinned" : ""), "data-line": line }, [
            el("th", { scope: "row", colspan: "3", class: "source" }, [sourceButton(line, entry[1]),
              el("span", { class: "sub", "data-build": key, "data-v": t[0], text: t[1] })])]));
          list.forEach(function (i) {
            body.appendChild(el("tr", { class: "ins" + (state.line === line ? " pinned" : ""), "data-line": line }, instructionCells(i, most)));
          });
        });
        parts.push(body);
      });
    } else {
      var headRow = el("tr", {}, [el("th", { scope: "col", class: "source", text: "source line" })]);
      open.forEach(function (key) { headRow.appendChild(header(key, 3)); });
      parts.push(el("thead", {}, [headRow]));
      var body = el("tbody");
      lineEntries().forEach(function (entry) {
        var line = entry[0];
        var lists = open.map(function (key) { return per(key, line); });
        var rows = Math.max.apply(null, lists.map(function (list) { return list.length; }));
        if (!rows && line === "") { return; }
        var top = el("tr", { class: "src", "data-line": line }, [
          el("th", { scope: "row", class: "source" }, [sourceButton(line, entry[1])])]);
        open.forEach(function (key) {
          var t = subtotal(key, line);
          top.appendChild(el("td", { colspan: "3", class: "sub", "data-build": key, "data-v": t[0], text: t[1] }));
        });
        if (state.line === line) { top.classList.add("pinned"); }
        body.appendChild(top);
        for (var r = 0; r < rows; r++) {
          var tr = el("tr", { class: "ins" + (state.line === line ? " pinned" : ""), "data-line": line }, [el("td", { class: "source" })]);
          lists.forEach(function (list) {
            var i = list[r];
            if (!i) { tr.appendChild(el("td", { colspan: "3", class: "empty" })); return; }
            instructionCells(i, most).forEach(function (cell) { tr.appendChild(cell); });
          });
          body.appendChild(tr);
        }
      });
      parts.push(body);
    }
    var caption = el("caption", { text: "The machine code of each open build, grouped by source line, in address " +
      "order within a line; each bar is the times the instruction ran in one call of fibonacci(" + data.n +
      "), all bars on one scale (the longest: " + grouped(most) + "). \u27f5 marks the remaining calls, \u21b0 the backward jumps." });
    var table = el("table", { class: "code" + (stacked ? " stacked" : ""), id: "code-table" }, [caption].concat(parts));
    table.querySelectorAll("tr.src.pinned button.pin").forEach(function (b) { b.setAttribute("aria-pressed", "true"); });
    return box(table, "machine code of the open builds", " code-box");
  }

  function suggestions(key) {
    var b = builds[key], found = [];
    function offer(other, words) { if (builds[other] && counted(other).code && other !== key) { found.push([other, words]); } }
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
        var head = codeBox.querySelector("thead");
        codeBox.scrollTop = target.offsetTop - (head ? head.offsetHeight : 0);
      }
    }
    stops();
    var focus = focusNext;
    focusNext = null;
    if (focus) { focus(); }
  }

  // A box is a stop of the Tab key, and a region that scrolls, only where it scrolls (the
  // heat map's box never: its cells are the one stop).
  function stops() {
    document.querySelectorAll(".scroll").forEach(function (box) {
      if (box.classList.contains("heat-box")) { return; }
      var scrolls = box.scrollWidth > box.clientWidth + 1 || box.scrollHeight > box.clientHeight + 1;
      var label = box.getAttribute("aria-label") || box.dataset.label;
      box.dataset.label = label;
      if (scrolls) {
        box.setAttribute("tabindex", "0"); box.setAttribute("role", "region"); box.setAttribute("aria-label", label);
      } else {
        // Still where a choice puts the focus, but no stop of the Tab key.
        box.setAttribute("tabindex", "-1");
        ["role", "aria-label"].forEach(function (name) { box.removeAttribute(name); });
      }
    });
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
      var button = el("button", { type: "button", class: "sort" });
      while (th.firstChild) { button.appendChild(th.firstChild); }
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
  narrow.addEventListener("change", draw);
  window.addEventListener("resize", stops);
  document.body.classList.add("scripted");
  draw();
  performance.mark("report-page-ready");
})();
