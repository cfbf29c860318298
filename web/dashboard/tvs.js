"use strict";
// Televisions as the dashboard shows them: the "Your TVs" list, the TVs tile,
// the search for Roku sets on this network and the remote-sharing switch.

let selectedTvIp = "";

function drawTvList() {
  const list = document.getElementById("tvList");
  const online = knownRokus.length;
  document.getElementById("tvCount").textContent = String(online);
  const badge = document.getElementById("tvOnline");
  badge.hidden = online === 0;
  badge.textContent = online > 0 ? `${online} online` : "";
  const rows = remoteTvs.map((tv) => el("button", { type: "button", class: "tv-row", onclick: () => unlinkRemoteTv(tv) },
    el("span", { class: "tv-name", text: String(tv.name || "") }),
    el("span", { class: "badge", text: "REMOTE" }),
    el("span", { class: "muted", text: "Linked \u2022 relay coming in phase 4" })));
  for (const tv of knownRokus) {
    rows.push(el("button", { type: "button", class: "tv-row", onclick: () => openTvAccess(tv.ip) },
      el("span", { class: "tv-name", text: String(tv.name || tv.ip || "") }),
      el("span", { class: "badge local", text: "LOCAL" }),
      el("span", { class: "muted", text: "Online \u2022 This network" })));
  }
  if (rows.length === 0) {
    rows.push(el("p", { class: "empty", text: "No TV found yet. Make sure the TV is on and on this Wi-Fi, then press +." }));
  }
  rows.push(el("button", { type: "button", class: "tv-row add-tv-row", onclick: openAddTv },
    el("span", { class: "tv-name", text: "Add TV" }),
    el("span", { class: "muted", text: "Link a new TV to stream your media" })));
  list.replaceChildren(...rows);
}

function tvName(ip) {
  const tv = knownRokus.find((t) => t.ip === ip);
  return tv ? String(tv.name || ip) : ip;
}

// ---- The dialog of one TV -------------------------------------------------

function lastPathPart(path) {
  const parts = String(path).split("/").filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : String(path);
}

function checkRow(value, label, note, checked) {
  const box = el("input", { type: "checkbox", value });
  box.checked = checked;
  return el("label", { class: "check-row" }, box, el("span", { text: label }), note ? el("small", { class: "muted", text: note }) : null);
}

function openTvAccess(ip) {
  selectedTvIp = ip;
  const dialog = document.getElementById("tvDialog");
  dialog.dataset.ip = ip;
  document.getElementById("tvTitle").textContent = tvName(ip);
  const record = accessMap[ip];
  const custom = Boolean(record) && record.mode === "custom";
  const listed = (key, value) => custom && Array.isArray(record[key]) && record[key].includes(value);
  for (const radio of dialog.querySelectorAll("input[name=tvMode]")) radio.checked = radio.value === (custom ? "custom" : "all");

  const albums = document.getElementById("tvAlbums");
  albums.replaceChildren(...(myAlbums.length === 0
    ? [el("p", { class: "empty", text: "No albums yet — create one first." })]
    : myAlbums.map((album) => checkRow(album.id, String(album.name || ""), (Number(album.count) || 0).toLocaleString(),
      listed("albums", album.id)))));
  const folders = document.getElementById("tvFolders");
  folders.replaceChildren(...(connectedFolders.length === 0
    ? [el("p", { class: "empty", text: "No folders added." })]
    : connectedFolders.map((folder) => checkRow(folder, lastPathPart(folder), null, listed("folders", folder)))));
  dimTvChoices();
  showLayer(dialog);
}

function dimTvChoices() {
  const mode = document.querySelector("#tvDialog input[name=tvMode]:checked");
  document.getElementById("tvChoices").classList.toggle("dimmed", !mode || mode.value === "all");
}

function closeTvAccess() {
  hideLayer(document.getElementById("tvDialog"));
}

async function saveTvAccess() {
  const dialog = document.getElementById("tvDialog");
  const mode = dialog.querySelector("input[name=tvMode]:checked");
  const ticked = (id) => [...document.querySelectorAll(`#${id} input:checked`)].map((box) => box.value);
  const body = { ip: dialog.dataset.ip, mode: mode ? mode.value : "all", albums: ticked("tvAlbums"), folders: ticked("tvFolders") };
  let reply;
  try {
    reply = await apiPost("/api/access/set", body);
  } catch (failure) {
    showToast("Couldn't reach the server", true);
    return;
  }
  if (reply.status !== "ok") {
    showToast(reply.message || "Couldn't save", true);
    return;
  }
  closeTvAccess();
  await Promise.all([loadAccess(), loadActivity()]);
  showToast("Saved. The TV sees it next time it loads.");
}

// Opens the companion channel on the TV whose dialog was opened last, else
// on the first known TV.
async function playOnTv() {
  const ip = knownRokus.some((tv) => tv.ip === selectedTvIp) ? selectedTvIp : (knownRokus[0] || {}).ip;
  if (!ip) return;
  let reply;
  try {
    reply = await apiPost("/api/cast", { rokuIp: ip });
  } catch (failure) {
    showToast("Couldn't reach that TV", true);
    return;
  }
  if (reply.status === "ok") showToast(`Opening Solvarine on ${tvName(ip)}`);
  else showToast(reply.message || "Couldn't open Solvarine on that TV", true);
}

// ---- Phone remote ---------------------------------------------------------

function openRemoteModal() {
  // A new address each time, so a changed server address shows at once.
  document.getElementById("remoteQr").src = `${API_BASE}/remote/qr.svg?t=${Date.now()}`;
  document.getElementById("remoteUrlText").textContent = remoteUrl || "\u2014";
  showLayer(document.getElementById("remoteDialog"));
}

function closeRemoteModal() {
  hideLayer(document.getElementById("remoteDialog"));
}


function drawFoundTvs(text) {
  const list = document.getElementById("foundTvs");
  if (text) {
    list.replaceChildren(el("p", { class: "muted", text }));
    return;
  }
  if (knownRokus.length === 0) {
    list.replaceChildren(el("p", { class: "muted", text: "No Roku answered. Check the TV is switched on and joined to this same Wi-Fi, then search again." }));
    return;
  }
  const count = knownRokus.length;
  list.replaceChildren(
    el("p", { text: `Found ${count} ${plural(count, "TV", "TVs")} on this network:` }),
    ...knownRokus.map((tv) => el("div", { class: "found-row" },
      el("strong", { class: "tv-name", text: String(tv.name || tv.ip || "") }),
      el("span", { class: "muted", text: tv.model ? `${tv.ip} \u2022 ${tv.model}` : String(tv.ip || "") }),
      el("span", { class: "badge", text: "READY" }))));
}

async function findTvs(quiet) {
  const button = document.getElementById("searchNetwork");
  if (quiet) {
    button.disabled = true;
  } else {
    showToast("Looking for your TV…");
  }
  let reply;
  try {
    reply = await apiGet("/api/rokus?refresh=1");
  } catch (failure) {
    drawFoundTvs("Couldn't search the network just now.");
    if (!quiet) showToast("Couldn't search the network", true);
    return;
  } finally {
    if (quiet) {
      button.disabled = false;
    }
  }
  knownRokus = Array.isArray(reply.rokus) ? reply.rokus : [];
  drawTvList();
  drawFoundTvs();
  if (quiet) return;
  if (knownRokus.length > 0) {
    showToast(`Found ${knownRokus.length} ${plural(knownRokus.length, "TV", "TVs")}`);
  } else {
    showToast("No Roku found on this network", true);
  }
}

function showAddTvTab(tab) {
  for (const button of document.querySelectorAll("[data-addtv-tab]")) {
    const on = button.dataset.addtvTab === tab;
    button.classList.toggle("active", on);
    button.setAttribute("aria-selected", String(on));
  }
  document.getElementById("addTvWifi").hidden = tab !== "wifi";
  document.getElementById("addTvRemote").hidden = tab !== "remote";
  if (tab === "remote") document.getElementById("claimCode").focus();
}

function openAddTv() {
  showAddTvTab("wifi");
  refreshAppAuth();
  drawFoundTvs();
  document.getElementById("claimCode").value = "";
  document.getElementById("claimStatus").textContent = "";
  showLayer(document.getElementById("addTvDialog"));
  findTvs(true);
}

function closeAddTv() {
  hideLayer(document.getElementById("addTvDialog"));
}

async function refreshShareLabel() {
  try {
    const remote = await apiGet("/api/remote");
    document.getElementById("shareMenuItem").textContent = `Share remotely: ${remote.sharing ? "on" : "off"}`;
  } catch (failure) {
    console.error("Couldn't read the remote settings:", failure);
  }
}

async function toggleRemoteSharing() {
  let remote;
  try {
    remote = await apiGet("/api/remote");
  } catch (failure) {
    showToast("Couldn't reach the Solvarine server.", true);
    return;
  }
  if (!remote.linkedAccount) {
    showToast("Link a remote TV first (Add TV \u2192 Remote TV).", true);
    return;
  }
  try {
    await apiPost("/api/remote/set", { sharing: !remote.sharing });
  } catch (failure) {
    showToast("Couldn't reach the Solvarine server.", true);
    return;
  }
  showToast(remote.sharing ? "Remote sharing turned off." : "Sharing remotely — your linked TVs can watch from anywhere.");
  await refreshShareLabel();
}

function setUpTvs() {
  const addTv = document.getElementById("addTvDialog");
  for (const close of addTv.querySelectorAll("[data-close]")) close.addEventListener("click", closeAddTv);
  for (const tab of addTv.querySelectorAll("[data-addtv-tab]")) tab.addEventListener("click", () => showAddTvTab(tab.dataset.addtvTab));
  document.getElementById("searchNetwork").addEventListener("click", () => {
    drawFoundTvs("Looking for TVs on this network…");
    findTvs(true);
  });
  const tvDialog = document.getElementById("tvDialog");
  for (const close of tvDialog.querySelectorAll("[data-close]")) close.addEventListener("click", closeTvAccess);
  for (const radio of tvDialog.querySelectorAll("input[name=tvMode]")) radio.addEventListener("change", dimTvChoices);
  document.getElementById("tvSave").addEventListener("click", saveTvAccess);
  document.getElementById("tvOpen").addEventListener("click", playOnTv);
  document.getElementById("tvPhone").addEventListener("click", openRemoteModal);
  for (const close of document.querySelectorAll("#remoteDialog [data-close]")) close.addEventListener("click", closeRemoteModal);
  onEscape(3, () => isShown("tvDialog"), closeTvAccess);
  onEscape(3.5, () => isShown("remoteDialog"), closeRemoteModal);
  document.getElementById("heroAddTv").addEventListener("click", openAddTv);
  document.getElementById("tvPlus").addEventListener("click", openAddTv);
  document.getElementById("tileTvs").addEventListener("click", () => findTvs(false));
}
