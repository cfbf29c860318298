"use strict";
// The frame every area of the dashboard shares: where the local API lives,
// the page-wide state, the desktop bridge, small helpers, toasts and the one
// small dialog, the header menu, tiles, activity feed, minimising, the update
// check and the Escape key.

// Served by our own server on its usual port, the API is the same origin;
// opened any other way (another port, a file), it is the server on this
// computer.
const API_BASE = (() => {
  const { protocol, port } = window.location;
  const web = protocol === "http:" || protocol === "https:";
  return web && (port === "8080" || port === "80") ? "" : "http://localhost:8080";
})();

let connectedFolders = [];
let allMediaFiles = [];
let knownRokus = [];
let myAlbums = [];
let accessMap = {};
let remoteTvs = [];
let remoteUrl = "";

// ---- Desktop bridge -------------------------------------------------------

function bridgeObject() {
  return window.__SOLVARINE__;
}

function bridgeInvoke() {
  const bridge = bridgeObject();
  if (!bridge) return undefined;
  return (bridge.core && bridge.core.invoke) || bridge.invoke;
}

function hasBridge() {
  return typeof bridgeInvoke() === "function";
}

function invokeCommand(cmd, args) {
  const invoke = bridgeInvoke();
  return invoke(cmd, args || {});
}

// A rejection of the bridge is a sentence; other failures are errors.
function failureText(failure) {
  if (typeof failure === "string") return failure;
  if (failure && typeof failure.message === "string") return failure.message;
  return String(failure);
}

// ---- Local API ------------------------------------------------------------

async function apiGet(path) {
  const response = await fetch(API_BASE + path, { cache: "no-store" });
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return response.json();
}

async function apiPost(path, body) {
  const response = await fetch(API_BASE + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body === undefined ? {} : body),
  });
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return response.json();
}

// ---- Helpers --------------------------------------------------------------

// Builds an element; every text given here goes in as text, never as markup.
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : value);
    }
  }
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child);
  }
  return node;
}

const VIDEO_EXTENSIONS = [".mov", ".mp4", ".mkv", ".avi", ".m4v"];
const PHOTO_EXTENSIONS = [".jpg", ".jpeg", ".png", ".gif", ".webp"];

function isVideo(item) {
  return item.type === "video" || VIDEO_EXTENSIONS.includes(String(item.ext || "").toLowerCase());
}

function isPhoto(item) {
  return item.type === "photo" || PHOTO_EXTENSIONS.includes(String(item.ext || "").toLowerCase());
}

function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

function describeFile(item) {
  if (isPhoto(item)) return "Photo";
  const kind = String(item.ext || "").replace(/^\./, "").toUpperCase();
  let state = "ready";
  if (item.state === "preparing") state = "getting ready";
  else if (item.state === "unverified") state = "may not play";
  else if (item.prepared === true) state = "converted for TV";
  return `${kind} \u2022 ${state}`;
}

function relTime(at) {
  const seconds = Date.now() / 1000 - Number(at);
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return new Date(Number(at) * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

// The item's full path on this computer: its media folder, a separator and
// its path inside that folder. Every selection test compares these.
function fullPathOf(item) {
  return `${item.rootFolder || ""}/${item.path || ""}`;
}

function withApiBase(url) {
  return /^http/.test(url) ? url : API_BASE + url;
}

// What hovering a tile shows: the whole title, and the file's name beneath
// it when that says something else.
function hoverText(item) {
  const title = String(item.title || "");
  const name = String(item.name || "");
  if (!title || title === name) return name || title;
  return name ? `${title}\n${name}` : title;
}

// ---- Thumbnails -----------------------------------------------------------

// A video's thumbnail is made while it is being prepared: until then the
// server has none to give, so its tile is not sent to ask for it.
function thumbnailReady(item) {
  return Boolean(item && item.thumbUrl) && !(isVideo(item) && item.state === "preparing");
}

// The library's items by id, made once per library list.
const itemsById = new WeakMap();

function libraryItem(id) {
  let byId = itemsById.get(allMediaFiles);
  if (!byId) {
    byId = new Map(allMediaFiles.map((item) => [item.id, item]));
    itemsById.set(allMediaFiles, byId);
  }
  return byId.get(id);
}

// The media id a "/thumbnails/{id}" address names, and its item.
function thumbnailId(url) {
  return String(url).replace(/[?#].*$/, "").replace(/^.*\//, "").replace(/(\.jpg)+$/, "");
}

function itemOfThumbnail(url) {
  return libraryItem(thumbnailId(url));
}

// Puts the item's picture into `box`, under whatever else the box holds. The
// box itself is the placeholder: it stays plain while the picture is not made
// yet (the box is marked, and fillWaitingThumbnails() adds the picture once
// a newer library says it exists), and when a picture fails to load it is
// taken away again rather than showing the browser's broken-picture sign.
function placeThumbnail(box, item, url) {
  if (!thumbnailReady(item)) {
    if (item && item.id) box.dataset.waitingThumb = item.id;
    return box;
  }
  const picture = el("img", { class: "thumb-picture", src: withApiBase(String(url || item.thumbUrl)), alt: "",
    loading: "lazy", decoding: "async" });
  picture.addEventListener("error", () => picture.remove(), { once: true });
  delete box.dataset.waitingThumb;
  box.prepend(picture);
  return box;
}

// After the library was read again: every waiting box (inside `roots`, or
// the whole page) whose item now has its picture gets it.
function fillWaitingThumbnails(roots = [document]) {
  for (const root of roots) {
    const boxes = [...root.querySelectorAll("[data-waiting-thumb]")];
    if (root.dataset && root.dataset.waitingThumb) boxes.push(root);
    for (const box of boxes) {
      const item = libraryItem(box.dataset.waitingThumb);
      if (thumbnailReady(item)) placeThumbnail(box, item, box.dataset.thumbUrl || item.thumbUrl);
    }
  }
}

// ---- The server's pictures ------------------------------------------------

// Pictures come from the server's assets folder, wherever the page was opened
// from (from a file they are at API_BASE like everything else).
function assetUrl(name) {
  return `${API_BASE}/assets/${name}`;
}

// Pictures in the markup name their asset in data-asset; the style sheets'
// pictures are custom properties. Both get their address here, at start.
const STYLE_PICTURES = {
  "--glow-picture": "windows-main-screen-background-glow.png",
  "--photos-picture": "photos.png",
};

function placeAssets() {
  for (const img of document.querySelectorAll("img[data-asset]")) img.src = assetUrl(img.dataset.asset);
  for (const [property, name] of Object.entries(STYLE_PICTURES)) {
    document.documentElement.style.setProperty(property, `url(${JSON.stringify(assetUrl(name))})`);
  }
}

function plural(count, one, many) {
  return count === 1 ? one : many;
}

// ---- Toast ----------------------------------------------------------------

let toastTimer = 0;

// The toast only tells: clicks go through it to what lies beneath (style
// sheet). While the album editor is open it sits above the editor's footer,
// whenever it was raised (the editor calls this as it opens and closes, and
// whenever its footer changes height).
function placeToast() {
  const toast = document.getElementById("toast");
  const footer = isShown("albumEditor") ? document.querySelector("#albumEditor .ae-footer") : null;
  toast.style.bottom = footer ? `${footer.offsetHeight + 16}px` : "";
}

function showToast(text, isError) {
  const toast = document.getElementById("toast");
  placeToast();
  toast.textContent = text;
  toast.classList.toggle("error", Boolean(isError));
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { toast.hidden = true; }, 3000);
}

// ---- Layers ---------------------------------------------------------------

// Overlays and dialogs stack in the order they were opened.
let topLayer = 100;

function showLayer(node) {
  topLayer += 1;
  node.style.zIndex = String(topLayer);
  node.hidden = false;
}

function hideLayer(node) {
  node.hidden = true;
}

function isShown(id) {
  const node = document.getElementById(id);
  return Boolean(node) && !node.hidden;
}

// ---- The one small dialog -------------------------------------------------

let askResolve = null;

function openAsk(title, body, okLabel, collect, danger) {
  const dialog = document.getElementById("askDialog");
  if (askResolve) askResolve(undefined);
  document.getElementById("askTitle").textContent = title;
  const holder = document.getElementById("askBody");
  holder.replaceChildren(...body);
  const ok = document.getElementById("askOk");
  ok.textContent = okLabel;
  ok.classList.toggle("danger", Boolean(danger));
  showLayer(dialog);
  const focus = holder.querySelector("input") || ok;
  focus.focus();
  return new Promise((resolve) => {
    askResolve = (answer) => {
      askResolve = null;
      hideLayer(dialog);
      resolve(answer);
    };
    dialog.collect = collect;
  });
}

function askText(title, value) {
  const field = el("input", { type: "text", maxlength: "100", class: "ask-field", "aria-label": title });
  field.value = String(value || "").slice(0, 100);
  const answer = openAsk(title, [field], "OK", () => field.value);
  field.select();
  return answer;
}

// The body is a text or a list of elements.
function askDanger(title, body, buttonLabel) {
  const parts = typeof body === "string" ? [el("p", { class: "muted", text: body })] : body;
  return openAsk(title, parts, buttonLabel, null, true)
    .then((answer) => answer === true);
}

function askChecks(title, items) {
  const boxes = [];
  const rows = items.map((item) => {
    const box = el("input", { type: "checkbox", value: item.value });
    box.checked = Boolean(item.checked);
    box.disabled = Boolean(item.disabled);
    boxes.push(box);
    return el("label", { class: "check-row" }, box, el("span", { text: item.label }),
      item.note ? el("small", { class: "muted", text: item.note }) : null);
  });
  const body = [el("div", { class: "check-list" }, ...rows)];
  if (items.some((item) => item.disabled)) {
    body.push(el("p", { class: "hint", text: "A TV set to \"Everything\" already shows every album. Open it in the sidebar to restrict it first." }));
  }
  return openAsk(title, body, "Save", () => boxes.filter((b) => b.checked).map((b) => b.value));
}

function setUpAskDialog() {
  const dialog = document.getElementById("askDialog");
  document.getElementById("askForm").addEventListener("submit", (event) => {
    event.preventDefault();
    if (askResolve) askResolve(dialog.collect ? dialog.collect() : true);
  });
  for (const close of dialog.querySelectorAll("[data-close]")) {
    close.addEventListener("click", () => { if (askResolve) askResolve(undefined); });
  }
}

// ---- Header menu ----------------------------------------------------------

const menuActions = {
  "folders": () => openFoldersDialog(),
  "open-folder": () => openPathInWindows(connectedFolders[0]),
  "rescan": () => rescan(),
  "find-tvs": () => findTvs(false),
  "share": () => toggleRemoteSharing(),
  "update": () => checkUpdates(),
  "hide": () => minimizeToTray(),
};

function setMenuOpen(open) {
  document.getElementById("headerMenu").hidden = !open;
  for (const toggle of document.querySelectorAll(".menu-toggle")) {
    toggle.setAttribute("aria-expanded", String(open));
  }
}

function isMenuOpen() {
  return !document.getElementById("headerMenu").hidden;
}

function setUpMenu() {
  const menu = document.getElementById("headerMenu");
  for (const toggle of document.querySelectorAll(".menu-toggle")) {
    toggle.addEventListener("click", (event) => {
      event.stopPropagation();
      setMenuOpen(!isMenuOpen());
      if (isMenuOpen()) menu.querySelector("button").focus();
    });
  }
  menu.addEventListener("click", async (event) => {
    const item = event.target.closest("button[data-action]");
    if (!item) return;
    event.stopPropagation();
    setMenuOpen(false);
    try {
      await menuActions[item.dataset.action]();
    } catch (failure) {
      showToast(failureText(failure), true);
    }
  });
  document.addEventListener("click", (event) => {
    if (isMenuOpen() && !menu.contains(event.target)) setMenuOpen(false);
  });
}

// ---- Tiles ----------------------------------------------------------------

function drawMediaCounts() {
  let videos = 0;
  let photos = 0;
  for (const item of allMediaFiles) {
    if (isVideo(item)) videos += 1;
    else if (isPhoto(item)) photos += 1;
  }
  const total = allMediaFiles.length;
  document.getElementById("videoCount").textContent = videos.toLocaleString();
  document.getElementById("photoCount").textContent = photos.toLocaleString();
  document.getElementById("tabAll").textContent = `All Media ( ${total.toLocaleString()} )`;
  document.getElementById("tabVideo").textContent = `Videos ( ${videos.toLocaleString()} )`;
  document.getElementById("tabPhoto").textContent = `Photos ( ${photos.toLocaleString()} )`;
}

// ---- Library loading and the scan watcher ---------------------------------

async function loadFiles() {
  try {
    const reply = await apiGet("/api/files");
    allMediaFiles = Array.isArray(reply.files) ? reply.files : [];
    if (Array.isArray(reply.folders)) connectedFolders = reply.folders;
    drawFolderList();
    drawMediaCounts();
    if (isShown("albumEditor")) aeLibraryChanged();
    fillWaitingThumbnails([document, ...aeKeptTiles()]);
  } catch (failure) {
    console.error("Couldn't load the library:", failure);
  }
}

async function loadInfo() {
  try {
    const info = await apiGet("/api/info");
    if (Array.isArray(info.folders)) connectedFolders = info.folders;
    else if (info.folder) connectedFolders = [info.folder];
    if (Array.isArray(info.rokus)) {
      knownRokus = info.rokus;
      drawTvList();
    }
    if (info.remoteUrl) remoteUrl = info.remoteUrl;
    drawFolderList();
  } catch (failure) {
    console.error("Couldn't read the server information:", failure);
  }
  await loadFiles();
}

// Reloads albums and library once each time a scan and the preparation queue
// have finished, so a dashboard opened during a scan catches up.
function startScanWatcher(intervalMs) {
  let settled = false;
  return setInterval(async () => {
    let info;
    try {
      info = await apiGet("/api/info");
    } catch (failure) {
      return;
    }
    const p = info.progress || {};
    const now = p.scanning === false && p.queued === 0 && p.indexed > 0;
    if (now && !settled) {
      loadAlbums();
      loadFiles();
    }
    settled = now;
  }, intervalMs);
}

// ---- Activity feed --------------------------------------------------------

const ACTIVITY_ICONS = { tv: "wi-fi.png", album: "shared.png", folder: "preparing.png" };

async function loadActivity() {
  let events = [];
  try {
    const reply = await apiGet("/api/activity");
    if (Array.isArray(reply.events)) events = reply.events;
  } catch (failure) {
    events = [];
  }
  const list = document.getElementById("activityList");
  if (events.length === 0) {
    list.replaceChildren(el("li", { class: "empty", text: "Nothing yet — activity shows up here." }));
    return;
  }
  list.replaceChildren(...events.slice(0, 8).map((event) => {
    const icon = ACTIVITY_ICONS[event.kind] || ACTIVITY_ICONS.folder;
    return el("li", { class: "activity-row" },
      el("img", { src: assetUrl(icon), alt: "" }),
      el("span", { class: "activity-text", text: String(event.text || "") }),
      el("time", { class: "muted", text: relTime(event.at) }));
  }));
}

// ---- Minimising and updates -----------------------------------------------

async function minimizeAppToTray() {
  showToast("Minimizing Solvarine TV...");
  const bridge = bridgeObject();
  const accessor = bridge && bridge.window && bridge.window.getCurrentWindow;
  const win = typeof accessor === "function" ? accessor.call(bridge.window) : null;
  if (win && typeof win.minimize === "function") {
    try {
      await win.minimize();
      return;
    } catch (failure) {
      console.error("The window would not minimise:", failure);
    }
  }
  if (!hasBridge()) {
    showToast("Minimising only works in the desktop app", true);
    return;
  }
  try {
    await invokeCommand("minimize_to_tray");
  } catch (failure) {
    showToast(failureText(failure), true);
  }
}

async function minimizeToTray() {
  if (!hasBridge()) {
    showToast("Only available in the desktop app", true);
    return;
  }
  try {
    await invokeCommand("minimize_to_tray");
  } catch (failure) {
    showToast(failureText(failure), true);
  }
}

async function checkUpdates() {
  if (!hasBridge()) {
    showToast("Only available in the desktop app", true);
    return;
  }
  showToast("Checking for updates…");
  let result;
  try {
    result = await invokeCommand("check_for_update", { notifyWhenCurrent: true });
  } catch (failure) {
    showToast("Couldn't check for updates", true);
    return;
  }
  if (result && result.message) showToast(String(result.message), result.status === "error");
}

// ---- Escape ---------------------------------------------------------------

// What Escape closes, first open one first. Areas add their own closers by
// rank: menu 0, player 1, album editor 2, TV dialogs 3, folders 4, library 5.
const escapeClosers = [];

function onEscape(rank, isOpen, close) {
  escapeClosers.push({ rank, isOpen, close });
  escapeClosers.sort((a, b) => a.rank - b.rank);
}

function setUpEscape() {
  onEscape(0, isMenuOpen, () => setMenuOpen(false));
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    const closer = escapeClosers.find((c) => c.isOpen());
    if (!closer) return;
    event.preventDefault();
    event.stopPropagation();
    closer.close();
  }, true);
}
