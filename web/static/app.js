// The web view's pages: the node list, one node's screen with the sysop's
// keys, and every screen on one page. Each page reads one event stream
// (/api/stream): "nodes" events carry the list, "screen" events the rows of
// a screen that changed.
"use strict";

const COLUMNS = 80;

const STATES = {
  "starting": "starting",
  "compression": "compression prompt",
  "packing": "packing",
  "download-key": "waiting to download",
  "downloading": "downloading",
  "pause": "pause",
  "chat": "chat",
};

function stateText(node) {
  if (node.state === "sifting") return "sifting conference " + (node.conference || "");
  return STATES[node.state] || node.state || "";
}

function timeText(seconds) {
  if (typeof seconds !== "number") return "";
  const sign = seconds < 0 ? "-" : "";
  const s = Math.abs(seconds);
  return sign + Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function nodeTitle(node) {
  return typeof node.node === "number" ? "Node " + node.node : node.id;
}

// --- A screen: rows of cells, each a span with its colours ---

function makeScreen(element, small) {
  element.classList.add("screen");
  if (small) element.classList.add("small");
  element.rowsShown = 0;
  element.cursorCell = null;
}

function ensureRows(element, rows) {
  while (element.rowsShown < rows) {
    const row = document.createElement("div");
    row.className = "row";
    for (let column = 0; column < COLUMNS; ++column) {
      const cell = document.createElement("span");
      cell.className = "c f7 b0";
      cell.textContent = " ";
      row.appendChild(cell);
    }
    element.appendChild(row);
    element.rowsShown++;
  }
  while (element.rowsShown > rows) {
    element.removeChild(element.lastChild);
    element.rowsShown--;
  }
}

function applyScreen(element, update) {
  ensureRows(element, update.rows);
  for (const [row, text, attributes] of update.lines) {
    const cells = element.children[row].children;
    const glyphs = Array.from(text);
    for (let column = 0; column < COLUMNS; ++column) {
      const attribute = parseInt(attributes.substr(column * 2, 2), 16);
      const cell = cells[column];
      cell.textContent = glyphs[column] || " ";
      cell.className = "c f" + (attribute & 15) + " b" + ((attribute >> 4) & 7) +
          (attribute & 0x80 ? " k" : "");
    }
  }
  if (element.cursorCell) element.cursorCell.classList.remove("cur", "block");
  element.cursorCell = null;
  const [row, column, start, end] = update.cursor;
  if (!(start & 0x20) && row < update.rows && column < COLUMNS) {
    const cell = element.children[row].children[column];
    cell.classList.add("cur");
    if (end - start >= 3) cell.classList.add("block");
    element.cursorCell = cell;
  }
  element.dataset.updates = String(Number(element.dataset.updates || 0) + 1);
}

function openStream(node, handlers) {
  const source = new EventSource("/api/stream?node=" + encodeURIComponent(node));
  source.addEventListener("nodes", (event) => handlers.nodes(JSON.parse(event.data)));
  source.addEventListener("screen", (event) => {
    if (handlers.screen) handlers.screen(JSON.parse(event.data));
  });
  source.onerror = () => { if (handlers.lost) handlers.lost(); };
  source.onopen = () => { if (handlers.open) handlers.open(); };
  // A page left for another may be kept for the way back with its stream
  // open, and a browser keeps few connections to one server: the stream
  // closes when the page goes and opens again if it comes back.
  window.addEventListener("pagehide", () => source.close());
  window.addEventListener("pageshow", (event) => { if (event.persisted) location.reload(); });
  return source;
}

// --- The node list ---

function listPage() {
  const body = document.querySelector("#nodes tbody");
  const empty = document.getElementById("empty");
  const connection = document.getElementById("connection");
  openStream("", {
    nodes(nodes) {
      body.replaceChildren();
      for (const node of nodes) {
        const tr = document.createElement("tr");
        tr.dataset.id = node.id;
        const link = document.createElement("a");
        link.href = "/node/" + encodeURIComponent(node.id);
        link.textContent = nodeTitle(node);
        const cells = [link, node.caller || "", stateText(node), node.messages ?? "",
                       node.bytes ?? "", timeText(node.time_left)];
        const names = ["node", "caller", "state", "messages", "bytes", "time"];
        cells.forEach((content, i) => {
          const td = document.createElement("td");
          td.className = names[i] + (i >= 3 ? " number" : "");
          if (content instanceof Node) td.appendChild(content); else td.textContent = content;
          tr.appendChild(td);
        });
        body.appendChild(tr);
      }
      empty.hidden = nodes.length > 0;
      connection.textContent = "";
    },
    lost() { connection.textContent = "The web view is not answering; trying again."; },
  });
}

// --- One node, and its keys ---

function nodePage() {
  const id = decodeURIComponent(location.pathname.split("/")[2] || "");
  const screen = document.getElementById("screen");
  const summary = document.getElementById("summary");
  const title = document.getElementById("title");
  const gone = document.getElementById("gone");
  const message = document.getElementById("message");
  const login = document.getElementById("login");
  const sysop = document.getElementById("sysop");
  const readonly = document.getElementById("readonly");
  makeScreen(screen, false);
  title.textContent = id;
  document.title = "QuickSift " + id;
  let session = sessionStorage.getItem("quicksift-session") || "";

  function showKeys(enabled) {
    login.hidden = !enabled || session !== "";
    sysop.hidden = session === "";
    readonly.hidden = session !== "";
    if (!enabled) readonly.textContent = "Read-only: this web view has no token file.";
  }
  fetch("/api/about").then((r) => r.json()).then((about) => showKeys(about.keys));

  openStream(id, {
    nodes(nodes) {
      const node = nodes.find((n) => n.id === id);
      gone.hidden = node !== undefined;
      screen.classList.toggle("stale", node === undefined);
      if (!node) return;
      title.textContent = nodeTitle(node) + (node.caller ? ": " + node.caller : "");
      summary.textContent = stateText(node) + " \u2014 " + (node.messages ?? 0) + " messages, " +
          (node.bytes ?? 0) + " bytes, " + timeText(node.time_left) + " left";
      summary.dataset.timeLeft = String(node.time_left);
    },
    screen(update) { if (update.id === id) applyScreen(screen, update); },
  });

  login.addEventListener("submit", (event) => {
    event.preventDefault();
    const password = document.getElementById("password");
    fetch("/api/login", {method: "POST", body: password.value})
        .then((r) => r.json().then((answer) => ({ok: r.ok, answer})))
        .then(({ok, answer}) => {
          password.value = "";
          if (!ok) { message.textContent = answer.error; return; }
          session = answer.session;
          sessionStorage.setItem("quicksift-session", session);
          message.textContent = "Logged in: keys typed on the screen go to the door.";
          showKeys(true);
          screen.focus();
        });
  });
  document.getElementById("logout").addEventListener("click", () => {
    fetch("/api/logout", {method: "POST", headers: {"Authorization": "Bearer " + session}});
    session = "";
    sessionStorage.removeItem("quicksift-session");
    message.textContent = "Logged out.";
    showKeys(true);
  });

  // Keys go one request after another, in the order typed.
  let sending = Promise.resolve();
  function send(name) {
    const headers = {"Content-Type": "text/plain"};
    if (session) headers["Authorization"] = "Bearer " + session;
    sending = sending.then(() => fetch("/api/nodes/" + encodeURIComponent(id) + "/keys",
                                       {method: "POST", headers, body: name + "\n"}))
        .then((r) => r.json().then((answer) => {
          message.textContent = r.ok ? "Sent " + name + "." : "Refused: " + answer.error;
        }))
        .catch(() => { message.textContent = "The web view is not answering."; });
  }
  for (const button of document.querySelectorAll("button[data-key]")) {
    button.addEventListener("click", () => send(button.dataset.key));
  }
  screen.addEventListener("keydown", (event) => {
    const name = keyName(event);
    if (!name) return;
    event.preventDefault();
    send(name);
  });
}

const NAMED_KEYS = {
  PageUp: "PgUp", PageDown: "PgDn", Home: "Home", End: "End", ArrowUp: "Up",
  ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right", Insert: "Ins", Delete: "Del",
  Escape: "Esc", Enter: "Enter", Backspace: "Backspace", Tab: "Tab",
};

// The name the server knows a key by (web_keys.h), or null.
function keyName(event) {
  const key = event.key;
  if (/^F([1-9]|10)$/.test(key)) {
    const prefix = event.shiftKey ? "Shift-" : event.ctrlKey ? "Ctrl-" : event.altKey ? "Alt-" : "";
    return prefix + key;
  }
  if (NAMED_KEYS[key]) return NAMED_KEYS[key];
  if (Array.from(key).length !== 1) return null;
  if (event.altKey) return "Alt-" + key.toLowerCase();
  if (event.ctrlKey) return /^[a-z]$/i.test(key) ? "Ctrl-" + key.toLowerCase() : null;
  return key === " " ? "Space" : key;
}

// --- Every screen, small ---

function allPage() {
  const grid = document.getElementById("screens");
  const empty = document.getElementById("empty");
  const figures = new Map();
  openStream("*", {
    nodes(nodes) {
      const ids = new Set(nodes.map((n) => n.id));
      for (const [id, figure] of figures) {
        if (!ids.has(id)) { figure.remove(); figures.delete(id); }
      }
      for (const node of nodes) {
        let figure = figures.get(node.id);
        if (!figure) {
          figure = document.createElement("figure");
          const caption = document.createElement("figcaption");
          const link = document.createElement("a");
          link.href = "/node/" + encodeURIComponent(node.id);
          caption.appendChild(link);
          const screen = document.createElement("div");
          makeScreen(screen, true);
          figure.append(caption, screen);
          figure.screen = screen;
          figure.link = link;
          grid.appendChild(figure);
          figures.set(node.id, figure);
        }
        figure.link.textContent = nodeTitle(node) + (node.caller ? ": " + node.caller : "") +
            " \u2014 " + stateText(node);
      }
      empty.hidden = nodes.length > 0;
    },
    screen(update) {
      const figure = figures.get(update.id);
      if (figure) applyScreen(figure.screen, update);
    },
  });
}

const page = document.body.dataset.page;
if (page === "list") listPage();
if (page === "node") nodePage();
if (page === "all") allPage();
