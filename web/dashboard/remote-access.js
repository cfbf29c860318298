"use strict";
// Remote access through the online service: signing in with an e-mail code,
// linking a far-away TV by the code it shows, the linked TVs and unlinking.
// The local server keeps the account; the page reads it (and the service's
// address) again before every call, so a sign-out elsewhere counts at once.

let pendingEmail = "";

async function remoteSettings() {
  return apiGet("/api/remote");
}

// The longest wait for one call to the online service, reply included. A
// test may set window.SOLVARINE_SERVICE_TIME_LIMIT_MS before the page loads.
function serviceTimeLimit() {
  const chosen = Number(window.SOLVARINE_SERVICE_TIME_LIMIT_MS);
  return chosen > 0 ? chosen : 20000;
}

// POSTs to the online service; gives the HTTP outcome and the JSON reply.
// Throws when the service doesn't answer in time or answers with a
// redirect: the calls carry codes and the account's secret, which go to the
// configured address only.
async function serviceCall(remote, path, body) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), serviceTimeLimit());
  try {
    const response = await fetch(String(remote.api || "").replace(/\/+$/, "") + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      redirect: "error",
      signal: controller.signal,
    });
    let data = {};
    try {
      data = await response.json();
    } catch (failure) {
      if (controller.signal.aborted) throw failure;
      data = {};
    }
    return { ok: response.ok, data: data && typeof data === "object" ? data : {} };
  } finally {
    clearTimeout(timer);
  }
}

function isText(value) {
  return typeof value === "string" && value !== "";
}

function credential(remote) {
  return { accountId: remote.accountId, accountSecret: remote.accountSecret };
}

function signInStatus(text) {
  const line = document.getElementById("signInStatus");
  if (line) line.textContent = text;
}

function drawSignedIn(email) {
  document.getElementById("signInBox").replaceChildren(
    el("p", {}, el("span", { class: "muted", text: "Signed in as " }), el("strong", { text: email || "your account" })),
    el("button", { type: "button", class: "button secondary small", text: "Sign out", onclick: signOutApp }));
}

function drawSignInStep1() {
  const field = el("input", { type: "email", id: "signInEmail", placeholder: "you@example.com", "aria-label": "Email", autocomplete: "email" });
  field.addEventListener("keydown", (event) => { if (event.key === "Enter") sendAppCode(); });
  document.getElementById("signInBox").replaceChildren(
    el("p", { class: "muted", text: "Sign in with your email. We'll send you a 6-digit code — the same account you use on the website." }),
    el("div", { class: "path-bar" }, field,
      el("button", { type: "button", class: "button primary", text: "Send code", onclick: sendAppCode })),
    el("p", { class: "status-line", id: "signInStatus", role: "status" }));
}

function drawSignInStep2() {
  const field = el("input", { type: "text", id: "signInCode", maxlength: "6", inputmode: "numeric", placeholder: "000000",
    "aria-label": "Code from the email", autocomplete: "one-time-code" });
  field.addEventListener("keydown", (event) => { if (event.key === "Enter") verifyAppCode(); });
  document.getElementById("signInBox").replaceChildren(
    el("p", { class: "muted", text: `We sent a code to ${pendingEmail}.` }),
    el("div", { class: "path-bar" }, field,
      el("button", { type: "button", class: "button primary", text: "Sign in", onclick: verifyAppCode })),
    el("p", { class: "status-line", id: "signInStatus", role: "status" }));
  field.focus();
}

async function refreshAppAuth() {
  let remote;
  try {
    remote = await remoteSettings();
  } catch (failure) {
    console.error("Couldn't read the remote settings:", failure);
    return;
  }
  if (remote.linkedAccount) drawSignedIn(String(remote.email || ""));
  else drawSignInStep1();
}

async function sendAppCode() {
  const email = document.getElementById("signInEmail").value.trim();
  if (!email) {
    signInStatus("Enter your email first.");
    return;
  }
  try {
    const remote = await remoteSettings();
    signInStatus("Sending…");
    const { ok, data } = await serviceCall(remote, "/v1/auth/request", { email });
    if (!ok) {
      signInStatus(String(data.error || "Couldn't send the code."));
      return;
    }
    pendingEmail = email;
    drawSignInStep2();
  } catch (failure) {
    signInStatus("Couldn't reach Solvarine.");
  }
}

async function verifyAppCode() {
  const code = document.getElementById("signInCode").value.trim();
  try {
    const remote = await remoteSettings();
    signInStatus("Signing in…");
    const verified = await serviceCall(remote, "/v1/auth/verify", { email: pendingEmail, code });
    if (!verified.ok) {
      signInStatus(String(verified.data.error || "That code isn't right."));
      return;
    }
    const device = await serviceCall(remote, "/v1/auth/device", { session: verified.data.session });
    if (!device.ok || !isText(device.data.accountId) || !isText(device.data.accountSecret)) {
      signInStatus("Couldn't finish signing in.");
      return;
    }
    const saved = await apiPost("/api/remote/set", {
      accountId: device.data.accountId, accountSecret: device.data.accountSecret, email: pendingEmail,
    });
    // Signed in only once the server holds the account.
    if (!saved || saved.status === "error" || saved.linkedAccount !== true) {
      signInStatus(String((saved && saved.message) || "Couldn't save the sign-in."));
      return;
    }
    signInStatus("");
    showToast(`Signed in as ${pendingEmail}`);
    await refreshAppAuth();
    await loadRemoteTvs();
  } catch (failure) {
    signInStatus("Couldn't reach Solvarine.");
  }
}

async function signOutApp() {
  try {
    await apiPost("/api/remote/set", { accountId: "", accountSecret: "", email: "", sharing: false });
  } catch (failure) {
    showToast("Couldn't reach the Solvarine server.", true);
    return;
  }
  remoteTvs = [];
  drawTvList();
  await refreshAppAuth();
  refreshShareLabel();
  showToast("Signed out");
}

async function claimRemoteCode() {
  const status = document.getElementById("claimStatus");
  const code = document.getElementById("claimCode").value.trim();
  if ((code.match(/[A-Za-z0-9]/g) || []).length < 6) {
    status.textContent = "The code on the TV is 6 characters.";
    return;
  }
  status.textContent = "Linking…";
  let remote;
  try {
    remote = await remoteSettings();
  } catch (failure) {
    status.textContent = "Couldn't reach the Solvarine server.";
    return;
  }
  if (!remote.linkedAccount) {
    status.textContent = "Sign in with your email first.";
    return;
  }
  try {
    // Sent as typed: the service decides how it compares codes.
    const { ok, data } = await serviceCall(remote, "/v1/codes/claim", { code, ...credential(remote) });
    if (!ok || data.status !== "linked") {
      status.textContent = String(data.error || "That didn't work — check the code and try again.");
      return;
    }
    status.textContent = "";
    closeAddTv();
    showToast(`"${data.tvName}" is linked — it connects on its own from here.`);
    await loadRemoteTvs();
  } catch (failure) {
    status.textContent = "Couldn't reach the Solvarine service. Check the internet connection.";
  }
}

async function loadRemoteTvs() {
  try {
    const remote = await remoteSettings();
    if (!remote.linkedAccount) {
      remoteTvs = [];
    } else {
      const { ok, data } = await serviceCall(remote, "/v1/tvs/list", credential(remote));
      if (ok && Array.isArray(data.tvs)) remoteTvs = data.tvs;
    }
  } catch (failure) {
    console.error("Couldn't load the linked TVs:", failure.message || failure);
  }
  drawTvList();
}

async function unlinkRemoteTv(tv) {
  const body = [
    el("p", {}, "Unlink ", el("strong", { text: String(tv.name || "") }), "?"),
    el("p", { class: "muted", text: "It stops seeing your library immediately." }),
  ];
  if (!(await askDanger("Unlink TV", body, "Unlink"))) return;
  try {
    const remote = await remoteSettings();
    await serviceCall(remote, "/v1/tvs/revoke", { ...credential(remote), tvId: tv.tvId });
  } catch (failure) {
    console.error("Couldn't unlink the TV:", failure.message || failure);
  }
  await loadRemoteTvs();
  showToast("Unlinked");
}

function setUpRemoteAccess() {
  document.getElementById("claimButton").addEventListener("click", claimRemoteCode);
  document.getElementById("claimCode").addEventListener("keydown", (event) => {
    if (event.key === "Enter") claimRemoteCode();
  });
}
