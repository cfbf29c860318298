"use strict";
// The library overlay: the whole library as tiles under month headings, by
// tab (all, videos, photos, albums, one album), searched on the server, with
// a year rail to jump through it. Long lists are drawn in windows.

const FIRST_WINDOW = 120;
const WINDOW_STEP = 360;
const JUMP_STEP = 600;
const JUMP_TRIES = 40;

let libraryTab = "all";
let libraryShown = FIRST_WINDOW;
let searchToken = 0;
let searchResults = null;
let listOnScreen = [];
let openYear = null;
// What the grid holds for the list on screen: tiles drawn so far, the group
// of the last one, each group's size in the whole list, the album shown.
let drawnCount = 0;
let lastDrawnGroup = null;
let screenGroupSizes = new Map();
let screenAlbum = null;
let moreWatcher = null;

function groupOf(item) {
  return item.group ? String(item.group) : "Undated";
}

function yearOfGroup(group) {
  const words = group.trim().split(/\s+/);
  const last = words[words.length - 1];
  return /^\d{4}$/.test(last) ? last : "Undated";
}

// The page's own album test: picked by id, or inside one of the album's
// folders (compared in lower case, on whole folder names). Each album's
// lookups are built once, so a long list is tested quickly.
const albumLookups = new WeakMap();

function albumHolds(album, item) {
  let lookup = albumLookups.get(album);
  if (!lookup) {
    lookup = {
      files: new Set(Array.isArray(album.files) ? album.files : []),
      prefixes: (Array.isArray(album.folders) ? album.folders : []).map((f) => `${String(f).toLowerCase()}/`),
    };
    albumLookups.set(album, lookup);
  }
  if (lookup.files.has(item.id)) return true;
  if (lookup.prefixes.length === 0) return false;
  const path = fullPathOf(item).toLowerCase();
  return lookup.prefixes.some((prefix) => path.startsWith(prefix));
}

function albumItems(album) {
  return allMediaFiles.filter((item) => albumHolds(album, item));
}

function searchField() {
  return document.getElementById("librarySearch");
}

function libraryGrid() {
  return document.getElementById("libraryGrid");
}

function markLibraryTab() {
  const lit = libraryTab.startsWith("album:") ? "albums" : libraryTab;
  for (const tab of document.querySelectorAll(".tabs [data-tab]")) {
    const on = tab.dataset.tab === lit;
    tab.classList.toggle("active", on);
    tab.setAttribute("aria-selected", String(on));
  }
}

async function openLibraryModal(tab) {
  libraryTab = tab;
  libraryShown = FIRST_WINDOW;
  searchField().value = "";
  await loadFiles();
  markLibraryTab();
  filterLibraryGrid();
  showLayer(document.getElementById("libraryOverlay"));
  libraryGrid().scrollTop = 0;
}

function closeLibraryModal() {
  hideLayer(document.getElementById("libraryOverlay"));
}

function setLibraryTab(tab) {
  libraryShown = FIRST_WINDOW;
  libraryTab = tab;
  markLibraryTab();
  filterLibraryGrid();
  libraryGrid().scrollTop = 0;
}

function filterLibraryGrid() {
  const query = searchField().value.toLowerCase().trim();
  // Whatever is drawn now is newer than any search still on its way.
  searchToken += 1;
  if (!query) searchResults = null;

  if (libraryTab === "albums") {
    renderAlbumCards(query);
    return;
  }
  if (libraryTab.startsWith("album:")) {
    const id = libraryTab.slice("album:".length);
    const album = myAlbums.find((a) => a.id === id);
    if (!album) {
      setLibraryTab("albums");
      return;
    }
    let list = albumItems(album);
    if (query) {
      list = list.filter((item) => String(item.title || "").toLowerCase().includes(query)
        || String(item.name || "").toLowerCase().includes(query));
    }
    renderLibraryGrid(list, album);
    return;
  }
  let list = allMediaFiles;
  if (libraryTab === "video") list = allMediaFiles.filter(isVideo);
  else if (libraryTab === "photo") list = allMediaFiles.filter(isPhoto);
  if (query) {
    searchServer(query, list);
    return;
  }
  renderLibraryGrid(list, null);
}

async function searchServer(query, fallback) {
  searchToken += 1;
  const token = searchToken;
  const tab = libraryTab;
  let items;
  try {
    const reply = await apiGet(`/api/search?limit=300&q=${encodeURIComponent(query)}`);
    items = Array.isArray(reply.items) ? reply.items : [];
  } catch (failure) {
    if (token === searchToken) renderLibraryGrid(fallback, null);
    return;
  }
  if (token !== searchToken) return;
  if (tab === "video") items = items.filter((item) => item.type === "video");
  else if (tab === "photo") items = items.filter((item) => item.type === "photo");
  searchResults = items;
  renderLibraryGrid(items, null);
}

// ---- Drawing a list -------------------------------------------------------

function albumBackButton(album, count) {
  return el("button", { type: "button", class: "album-back", onclick: () => setLibraryTab("albums") },
    el("span", { "aria-hidden": "true", text: "\u2190" }),
    el("span", { text: "All albums" }),
    el("span", { class: "muted", "aria-hidden": "true", text: "\u2022" }),
    el("strong", { class: "album-back-name", text: String(album.name || "") }),
    el("span", { class: "muted", text: `\u2014 ${count.toLocaleString()} items` }));
}

function emptyText() {
  if (libraryTab === "photo") return "No photos match that.";
  if (libraryTab === "video") return "No videos match that.";
  return "No media match that.";
}

function renderLibraryGrid(list, album) {
  const grid = libraryGrid();
  listOnScreen = list;
  screenAlbum = album;
  drawnCount = 0;
  lastDrawnGroup = null;
  screenGroupSizes = new Map();
  for (const item of list) {
    const group = groupOf(item);
    screenGroupSizes.set(group, (screenGroupSizes.get(group) || 0) + 1);
  }
  grid.replaceChildren();
  if (album) grid.append(albumBackButton(album, list.length));
  if (list.length === 0) {
    grid.append(el("p", { class: "empty grid-empty", text: emptyText() }));
    document.getElementById("yearRail").replaceChildren();
    return;
  }
  drawTilesUpTo(libraryShown);
  renderYearRail(list);
}

function tileFor(item, index) {
  const photo = isPhoto(item);
  return el("button", { type: "button", class: "media-tile", "data-index": String(index), title: hoverText(item) },
    placeThumbnail(el("span", { class: "thumb" },
      photo
        ? el("img", { class: "kind-badge", src: assetUrl("photos.png"), alt: "Photo" })
        : el("span", { class: "kind-badge play", "aria-label": "Video" })), item),
    el("span", { class: "tile-title", text: String(item.title || item.name || "") }),
    el("span", { class: "tile-meta muted", text: `${formatSize(item.size)} \u2022 ${describeFile(item)}` }));
}

// Appends tiles (and month headings) until `limit` are drawn, then the
// "Show more" button when some remain.
function drawTilesUpTo(limit) {
  const grid = libraryGrid();
  const old = grid.querySelector(".show-more");
  if (old) old.remove();
  if (moreWatcher) moreWatcher.disconnect();
  const end = Math.min(limit, listOnScreen.length);
  const part = document.createDocumentFragment();
  for (let i = drawnCount; i < end; i += 1) {
    const item = listOnScreen[i];
    const group = groupOf(item);
    if (group !== lastDrawnGroup) {
      part.append(el("h3", { class: "month-heading", "data-group": group, "data-year": yearOfGroup(group) },
        el("span", { text: group }),
        el("span", { class: "muted", text: (screenGroupSizes.get(group) || 0).toLocaleString() })));
      lastDrawnGroup = group;
    }
    part.append(tileFor(item, i));
  }
  drawnCount = Math.max(drawnCount, end);
  grid.append(part);
  const remaining = listOnScreen.length - drawnCount;
  if (remaining > 0) {
    const more = el("button", { type: "button", class: "show-more", onclick: showMoreTiles },
      `Show more \u00b7 ${remaining.toLocaleString()} to go`);
    grid.append(more);
    moreWatcher = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) showMoreTiles();
    }, { root: grid, rootMargin: "500px" });
    moreWatcher.observe(more);
  }
}

function showMoreTiles() {
  if (moreWatcher) moreWatcher.disconnect();
  moreWatcher = null;
  libraryShown += WINDOW_STEP;
  drawTilesUpTo(libraryShown);
}

// ---- Year rail ------------------------------------------------------------

function yearsOf(list) {
  const years = new Map();
  for (const item of list) {
    const group = groupOf(item);
    const year = yearOfGroup(group);
    let entry = years.get(year);
    if (!entry) {
      entry = { count: 0, months: new Map() };
      years.set(year, entry);
    }
    entry.count += 1;
    entry.months.set(group, (entry.months.get(group) || 0) + 1);
  }
  return years;
}

function renderYearRail(list) {
  const rail = document.getElementById("yearRail");
  const years = yearsOf(list);
  if (years.size < 2) {
    openYear = null;
    rail.replaceChildren();
    return;
  }
  if (openYear !== null && !years.has(openYear)) openYear = null;
  const parts = [el("p", { class: "rail-title", text: "Jump to" })];
  for (const [year, entry] of years) {
    const open = year === openYear;
    parts.push(el("button", { type: "button", class: open ? "rail-year open" : "rail-year", "aria-expanded": String(open),
      onclick: () => toggleYear(year) },
      el("span", { text: year }), el("span", { class: "muted", text: entry.count.toLocaleString() })));
    if (open && entry.months.size > 1) {
      for (const [group, count] of entry.months) {
        parts.push(el("button", { type: "button", class: "rail-month", onclick: () => jumpTo(null, group) },
          el("span", { text: group.split(/\s+/)[0] }), el("span", { class: "muted", text: count.toLocaleString() })));
      }
    }
  }
  rail.replaceChildren(...parts);
}

function toggleYear(year) {
  openYear = openYear === year ? null : year;
  renderYearRail(listOnScreen);
  if (openYear === year) jumpTo(year, null);
}

function findHeading(year, group) {
  const grid = libraryGrid();
  const selector = year !== null
    ? `.month-heading[data-year="${CSS.escape(year)}"]`
    : `.month-heading[data-group="${CSS.escape(group)}"]`;
  return grid.querySelector(selector);
}

// Grows the window until the year's or month's first heading is drawn, then
// scrolls the grid so it sits just below the top.
function jumpTo(year, group) {
  let heading = findHeading(year, group);
  for (let tries = 0; !heading && tries < JUMP_TRIES && drawnCount < listOnScreen.length; tries += 1) {
    libraryShown += JUMP_STEP;
    drawTilesUpTo(libraryShown);
    heading = findHeading(year, group);
  }
  if (!heading) return;
  const grid = libraryGrid();
  const top = heading.getBoundingClientRect().top - grid.getBoundingClientRect().top + grid.scrollTop - 8;
  grid.scrollTo({ top, behavior: "smooth" });
  if (year !== null) {
    for (const button of document.querySelectorAll(".rail-year")) {
      button.classList.toggle("current", button.firstChild.textContent === year);
    }
  }
}

// ---- Album shelf ----------------------------------------------------------

function renderAlbumCards(query) {
  const grid = libraryGrid();
  document.getElementById("yearRail").replaceChildren();
  listOnScreen = [];
  if (moreWatcher) moreWatcher.disconnect();
  const albums = myAlbums.filter((album) => String(album.name || "").toLowerCase().includes(query));
  if (albums.length === 0) {
    const text = myAlbums.length > 0
      ? "No album matches that search."
      : "No albums yet. Close this and press Create Album to make one.";
    grid.replaceChildren(el("p", { class: "empty grid-empty", text }));
    return;
  }
  grid.replaceChildren(el("div", { class: "album-shelf" },
    ...albums.map((album) => albumCard(album, () => setLibraryTab(`album:${album.id}`), false))));
}

// ---- Wiring ---------------------------------------------------------------

function setUpLibrary() {
  document.getElementById("tileVideos").addEventListener("click", () => openLibraryModal("video"));
  document.getElementById("tilePhotos").addEventListener("click", () => openLibraryModal("photo"));
  document.getElementById("libraryClose").addEventListener("click", closeLibraryModal);
  for (const tab of document.querySelectorAll(".tabs [data-tab]")) {
    tab.addEventListener("click", () => setLibraryTab(tab.dataset.tab));
  }
  searchField().addEventListener("input", filterLibraryGrid);
  libraryGrid().addEventListener("click", (event) => {
    const tile = event.target.closest(".media-tile");
    if (!tile) return;
    const item = listOnScreen[Number(tile.dataset.index)];
    if (item) playMedia(item);
  });
  let lastSize = { w: window.innerWidth, h: window.innerHeight };
  window.addEventListener("resize", () => {
    const grew = window.innerWidth > lastSize.w || window.innerHeight > lastSize.h;
    lastSize = { w: window.innerWidth, h: window.innerHeight };
    if (grew && isShown("libraryOverlay")) filterLibraryGrid();
  });
  onEscape(5, () => isShown("libraryOverlay"), closeLibraryModal);
}
