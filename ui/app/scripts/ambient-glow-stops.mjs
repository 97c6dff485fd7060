// Prints `--ambient-violet-glow` of styles.css: the radial gradient that looks like
// the shell's violet glow, a 1120 x 920 px ellipse (a closest-side gradient from 42 % violet to
// transparent) centred on the shell's top right corner and blurred by 190 px. The ellipse is
// convolved with the Gaussian here, once, and the result fitted by an elliptical gradient of
// STOPS evenly spaced stops, so that the page draws no filter of that radius.
// usage: node scripts/ambient-glow-stops.mjs
const SEMI_AXES = [560, 460];
const PEAK_ALPHA = 0.42;
const SIGMA = 190;
const STOPS = 20;
const GRID = 4; // px between samples; the blurred field is smooth at this scale
const REACH = 3.2 * SIGMA; // beyond this the kernel's weight is below 1/1000
// The part of the field a window shows, below and left of the centre, up to a maximized
// 1920 x 1080 window.
const SHOWN = [1920, 1080];

function blurredField() {
  const half = SEMI_AXES.map((axis) => Math.ceil((axis + REACH) / GRID));
  const [width, height] = half.map((n) => 2 * n + 1);
  let field = new Float64Array(width * height);
  for (let row = 0; row < height; row += 1) {
    for (let column = 0; column < width; column += 1) {
      const r = Math.hypot(((column - half[0]) * GRID) / SEMI_AXES[0], ((row - half[1]) * GRID) / SEMI_AXES[1]);
      field[row * width + column] = r < 1 ? PEAK_ALPHA * (1 - r) : 0;
    }
  }
  const radius = Math.ceil(REACH / GRID);
  const sigma = SIGMA / GRID;
  const kernel = Array.from({ length: 2 * radius + 1 }, (_, i) => Math.exp(-((i - radius) ** 2) / (2 * sigma * sigma)));
  const sum = kernel.reduce((a, b) => a + b, 0);
  const weights = kernel.map((k) => k / sum);
  const pass = (source, [dx, dy]) => {
    const out = new Float64Array(width * height);
    for (let row = 0; row < height; row += 1) {
      for (let column = 0; column < width; column += 1) {
        let acc = 0;
        for (let t = -radius; t <= radius; t += 1) {
          const c = column + t * dx;
          const r = row + t * dy;
          if (c >= 0 && r >= 0 && c < width && r < height) acc += weights[t + radius] * source[r * width + c];
        }
        out[row * width + column] = acc;
      }
    }
    return out;
  };
  field = pass(pass(field, [1, 0]), [0, 1]);
  return (x, y) => {
    const column = Math.round(x / GRID) + half[0];
    const row = Math.round(y / GRID) + half[1];
    return column < 0 || row < 0 || column >= width || row >= height ? 0 : field[row * width + column];
  };
}

// Alpha of the gradient at `rho` (0 at the centre, 1 at the ending shape) from its stop values.
function gradientAt(stops, rho) {
  const at = rho * (STOPS - 1);
  if (at >= STOPS - 1) return 0;
  const below = Math.floor(at);
  return stops[below] + (stops[below + 1] - stops[below]) * (at - below);
}

// Least squares over the shown samples of the stop values (the last is 0) for one ending shape.
function fit(samples, [rx, ry]) {
  const free = STOPS - 1;
  const normal = Array.from({ length: free }, () => new Float64Array(free + 1));
  for (const [x, y, alpha] of samples) {
    const at = Math.hypot(x / rx, y / ry) * (STOPS - 1);
    if (at >= STOPS - 1) continue;
    const below = Math.floor(at);
    const parts = [
      [below, 1 - (at - below)],
      [below + 1, at - below],
    ].filter(([index]) => index < free);
    for (const [i, wi] of parts) {
      normal[i][free] += wi * alpha;
      for (const [j, wj] of parts) normal[i][j] += wi * wj;
    }
  }
  for (let pivot = 0; pivot < free; pivot += 1) {
    for (let row = pivot + 1; row < free; row += 1) {
      const factor = normal[row][pivot] / normal[pivot][pivot];
      for (let column = pivot; column <= free; column += 1) normal[row][column] -= factor * normal[pivot][column];
    }
  }
  const stops = new Array(STOPS).fill(0);
  for (let row = free - 1; row >= 0; row -= 1) {
    let acc = normal[row][free];
    for (let column = row + 1; column < free; column += 1) acc -= normal[row][column] * stops[column];
    stops[row] = acc / normal[row][row];
  }
  let worst = 0;
  for (const [x, y, alpha] of samples)
    worst = Math.max(worst, Math.abs(gradientAt(stops, Math.hypot(x / rx, y / ry)) - alpha));
  return { stops, worst };
}

const field = blurredField();
const samples = [];
for (let y = 0; y <= SHOWN[1]; y += 2 * GRID) {
  for (let x = 0; x <= SHOWN[0]; x += 2 * GRID) samples.push([x, y, field(-x, y)]);
}
let best = null;
for (let rx = 900; rx <= 1500; rx += 20) {
  for (let ratio = 80; ratio <= 100; ratio += 1) {
    const shape = [rx, Math.round((rx * ratio) / 100)];
    const result = fit(samples, shape);
    if (best === null || result.worst < best.worst) best = { ...result, shape };
  }
}
const percent = (value) => `${Number((value * 100).toFixed(2))}%`;
const stops = best.stops.map((alpha, index) =>
  index === STOPS - 1 ? `transparent 100%` : `rgb(124 58 237 / ${percent(alpha)}) ${percent(index / (STOPS - 1))}`,
);
console.log(`/* largest difference from the blurred ellipse: ${(best.worst * 255).toFixed(2)} of 255 in alpha */`);
console.log(
  `--ambient-violet-glow: radial-gradient(\n  ${best.shape[0]}px ${best.shape[1]}px at 100% 0,\n  ${stops.join(',\n  ')}\n);`,
);
