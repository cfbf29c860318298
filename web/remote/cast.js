// Playing a tapped row on the chosen television.

async function playOnTv(id) {
  if (!tv) {
    toast("No TV found on this network", true);
    return;
  }
  const target = tv;
  toast("Sending to " + tvName(target) + "…");
  let reply;
  try {
    reply = await postJson("/api/cast/file", { rokuIp: target.ip, fileId: id });
  } catch (error) {
    toast("Couldn't reach the TV", true);
    return;
  }
  if (reply && reply.status === "ok") {
    const item = (files || []).find((f) => f.id === id);
    toast((item ? item.name : "Playing") + " → " + tvName(target));
  } else {
    toast((reply && typeof reply.message === "string" && reply.message) || "Couldn't reach the TV", true);
  }
}
