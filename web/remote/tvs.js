// The televisions: the known list from the server and the one that taps
// play on, shown in the pill at the top right.

let tvs = [];
let tv = null;

async function loadTvs(refresh = false) {
  try {
    const reply = await getJson(refresh ? "/api/rokus?refresh=1" : "/api/rokus");
    tvs = Array.isArray(reply.rokus) ? reply.rokus : [];
    const kept = tv && tvs.find((t) => t.ip === tv.ip);
    tv = kept || tvs[0] || null;
  } catch (error) {
    // The pill keeps showing what we knew.
  }
  drawPill();
}

function tvName(t) {
  return t.name || t.ip;
}

function drawPill() {
  const pill = document.getElementById("tv-pill");
  pill.classList.toggle("dim", !tv);
  // The arrow sits outside the name so a long name never cuts it off.
  const name = element("span", "tv-name", tv ? tvName(tv) : "No TV found");
  pill.replaceChildren(name);
  if (tv && tvs.length > 1) pill.append(element("span", "tv-more", " ▾"));
}

async function tapPill() {
  if (tvs.length > 1) {
    const at = tvs.findIndex((t) => t.ip === tv?.ip);
    tv = tvs[(at + 1) % tvs.length];
    drawPill();
    toast("Now casting to " + tvName(tv));
    return;
  }
  toast("Looking for TVs…");
  await loadTvs(true);
  if (tv) toast("Found " + tvName(tv));
  else toast("No Roku found", true);
}
