// Two screenshots compared pixel by pixel, for the browser tests and the benches.
/**
 * How far two screenshots of a page (PNG buffers) lie apart, decoded in the page: the largest
 * difference of a colour channel in levels of 255, the pixels that differ by more than 3, the
 * pixels in all and the box those fall in ("left,top,right,bottom", empty when none).
 */
export async function screenshotDifference(page, a, b) {
  return page.evaluate(
    async ([one, two]) => {
      const pixels = async (base64) => {
        const image = new Image();
        image.src = `data:image/png;base64,${base64}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        const { data } = context.getImageData(0, 0, image.width, image.height);
        return Object.assign(data, { width: image.width });
      };
      const [x, y] = [await pixels(one), await pixels(two)];
      const width = x.width;
      let largest = 0;
      let over = 0;
      const box = [Infinity, Infinity, -1, -1];
      for (let at = 0; at < x.length; at += 4) {
        const most = Math.max(...[0, 1, 2].map((channel) => Math.abs(x[at + channel] - y[at + channel])));
        largest = Math.max(largest, most);
        if (most > 3) {
          over += 1;
          const [left, top] = [(at / 4) % width, Math.floor(at / 4 / width)];
          box.splice(
            0,
            4,
            Math.min(box[0], left),
            Math.min(box[1], top),
            Math.max(box[2], left),
            Math.max(box[3], top),
          );
        }
      }
      return {
        largest,
        over,
        pixels: x.length / 4,
        box: over ? box.join(',') : '',
      };
    },
    [a.toString('base64'), b.toString('base64')],
  );
}
