// The toast line at the bottom: one message at a time, a new one replaces
// the old, and each hides 2.6 s after it appeared.

const TOAST_MS = 2600;
let toastTimer = null;

function toast(text, isError = false) {
  const box = document.getElementById("toast");
  box.textContent = text;
  box.classList.toggle("error", isError);
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.hidden = true;
  }, TOAST_MS);
}
