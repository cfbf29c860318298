// The year strip: one chip per year of the library, shown only when there
// are at least two. A tap jumps to that year's first heading in the list.

async function loadYears() {
  let years = [];
  try {
    const reply = await getJson("/api/index");
    years = Array.isArray(reply.years) ? reply.years : [];
  } catch (error) {
    // The strip stays empty.
  }
  const strip = document.getElementById("years");
  strip.replaceChildren();
  strip.hidden = years.length < 2;
  if (strip.hidden) return;
  for (const entry of years) {
    const chip = element("button", "chip");
    chip.type = "button";
    chip.dataset.year = String(entry.year);
    chip.setAttribute("aria-pressed", "false");
    chip.append(element("span", "chip-year", String(entry.year)), element("span", "chip-count", String(entry.count)));
    strip.append(chip);
  }
}

function jumpToYear(chip) {
  for (const other of document.querySelectorAll("#years .chip")) {
    other.setAttribute("aria-pressed", String(other === chip));
  }
  const year = chip.dataset.year;
  const at = listOnScreen().findIndex((item) => yearOf(item) === year);
  if (at < 0) return;
  if (at >= drawn.count) {
    shown = at + PAGE;
    draw();
  }
  const heading = [...document.querySelectorAll("#list .section")].find((h) => h.dataset.year === year);
  heading?.scrollIntoView({ behavior: "smooth", block: "start" });
}
