// The library and the list on screen: drawn in windows of PAGE rows, growing
// by three windows at a time, with a heading before each month group.

const PAGE = 60;
const STEP = 3 * PAGE;
const NEAR_PX = 600; // "Show more" this close to the screen grows the list
const JOIN = "  ·  ";

let files = null; // null until the first answer
let tab = "all";
let searchResults = null;
let shown = PAGE;
let stillPreparing = false;
let lostConnection = false;

// What the last draw put on screen, so growing only appends rows.
let drawn = { list: null, count: 0, lastGroup: null, counts: null };
let nearObserver = null;

async function loadLibrary() {
  try {
    const reply = await getJson("/api/files");
    files = Array.isArray(reply.files) ? reply.files : [];
    const progress = reply.progress || {};
    stillPreparing = progress.scanning === true || progress.queued > 0;
    lostConnection = false;
  } catch (error) {
    lostConnection = true;
  }
  draw();
}

// The same source and tab give the same array, so drawing more rows can tell
// that the list did not change.
let onScreen = { source: null, tab: null, list: [] };

function listOnScreen() {
  const source = searchResults || files || [];
  if (tab === "all") return source;
  if (onScreen.source !== source || onScreen.tab !== tab) {
    onScreen = { source, tab, list: source.filter((item) => item.type === tab) };
  }
  return onScreen.list;
}

function groupOf(item) {
  return item.group || "Undated";
}

function yearOf(item) {
  const words = groupOf(item).trim().split(/\s+/);
  const last = words[words.length - 1];
  return /^\d{4}$/.test(last) ? last : "Undated";
}

function setTab(next) {
  tab = next;
  for (const button of document.querySelectorAll(".tab")) {
    button.setAttribute("aria-selected", String(button.dataset.tab === tab));
  }
  shown = PAGE;
  draw();
}

function showMessage(lines) {
  nearObserver?.disconnect();
  const box = document.getElementById("list");
  const note = element("p", "note");
  lines.forEach((line, i) => {
    if (i > 0) note.append(document.createElement("br"));
    note.append(line);
  });
  box.replaceChildren(note);
  drawn = { list: null, count: 0, lastGroup: null, counts: null };
}

function draw() {
  if (lostConnection) {
    return showMessage(["Lost connection to your computer.", "Make sure Solvarine TV is still open."]);
  }
  if (files === null) return showMessage(["Loading your media…"]);
  if (files.length === 0) {
    return showMessage(["No media yet.", "Add a folder in Solvarine TV on your computer."]);
  }
  const list = listOnScreen();
  if (list.length === 0) return showMessage(["Nothing matches that search."]);

  const box = document.getElementById("list");
  if (drawn.list !== list || shown < drawn.count) {
    drawn = { list, count: 0, lastGroup: null, counts: groupCounts(list) };
    box.replaceChildren();
  } else {
    box.querySelector(".more-bar")?.remove();
  }

  const end = Math.min(shown, list.length);
  const rows = document.createDocumentFragment();
  for (let i = drawn.count; i < end; i++) {
    const item = list[i];
    const group = groupOf(item);
    if (group !== drawn.lastGroup) {
      rows.append(sectionHeading(group, drawn.counts.get(group)));
      drawn.lastGroup = group;
    }
    rows.append(row(item));
  }
  drawn.count = end;
  box.append(rows);
  box.append(moreBar(list.length - end, list.length));
}

// Items per group in the whole list. The library comes sorted by date, so a
// group is mostly one run of items: count runs and touch the map once per run.
function groupCounts(list) {
  const counts = new Map();
  let group = null;
  let run = 0;
  for (const item of list) {
    const next = item.group || "Undated";
    if (next === group) {
      run++;
      continue;
    }
    if (group !== null) counts.set(group, (counts.get(group) || 0) + run);
    group = next;
    run = 1;
  }
  if (group !== null) counts.set(group, (counts.get(group) || 0) + run);
  return counts;
}

function sectionHeading(group, count) {
  const heading = element("h2", "section");
  heading.dataset.year = yearOf({ group });
  heading.append(element("span", "section-name", group), element("span", "section-count", String(count)));
  return heading;
}

function row(item) {
  const button = element("button", "row");
  button.type = "button";
  button.dataset.id = item.id;
  // The symbol shows until the thumbnail has loaded over it, and stays when
  // there is none or it fails to load. A video's thumbnail is made while it
  // is prepared, so until then it is not asked for. Over a video's picture a
  // play mark stays in sight.
  const art = element("span", "art");
  const video = item.type !== "photo";
  art.append(element("span", "symbol", video ? "▶" : "▣"));
  if (item.thumbUrl && !(video && item.state === "preparing")) {
    const image = element("img");
    image.loading = "lazy";
    image.decoding = "async";
    image.alt = "";
    image.src = item.thumbUrl;
    image.addEventListener("error", () => image.remove(), { once: true });
    art.append(image);
    if (video) art.append(element("span", "play-mark"));
  }
  const words = element("span", "words");
  words.append(element("span", "title", item.title || item.name || ""));
  const details = [];
  if (item.folder && item.folder !== "Root") details.push(item.folder);
  if (item.sizeLabel) details.push(item.sizeLabel);
  if (item.state === "preparing") details.push("getting ready");
  words.append(element("span", "details", details.join(JOIN)));
  button.append(art, words);
  return button;
}

function moreBar(left, total) {
  const bar = element("div", "more-bar");
  if (left > 0) {
    const more = element("button", "more", "Show more");
    more.type = "button";
    more.append(element("span", "to-go", " · " + left + " to go"));
    bar.append(more);
    watchNear(more);
  } else if (total > PAGE) {
    bar.append(element("p", "all-shown", "All " + total + " shown"));
  }
  return bar;
}

function showMore() {
  shown += STEP;
  draw();
}

// Grows the list once the "Show more" button comes within NEAR_PX of the
// screen, so scrolling on never meets the end of the drawn rows.
function watchNear(button) {
  if (!("IntersectionObserver" in window)) return;
  nearObserver?.disconnect();
  nearObserver = new IntersectionObserver(
    (entries) => {
      if (entries.some((entry) => entry.isIntersecting)) {
        nearObserver.disconnect();
        showMore();
      }
    },
    { rootMargin: "0px 0px " + NEAR_PX + "px 0px" },
  );
  nearObserver.observe(button);
}
