// The bare pages' level event: the page's level bars (.audio-level) in turn, the bar of event
// `count` given a new level and accessible name, as the workspace's level bar gets them.
function stepLevelBars(count) {
  const bars = document.querySelectorAll(".audio-level");
  const bar = bars[count % bars.length];
  const level = (Math.sin(count * 0.7) + 1) / 2;
  bar.setAttribute("aria-label", `Input level ${Math.round(level * 100)}%`);
  bar.firstElementChild.style.transform = `scaleX(${level})`;
}
