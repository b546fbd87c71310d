// Page load inside one running program: reloads the page again and again and reads the page's
// own navigation timing, so the cost of the script bundle (fetch from the asset table, parse,
// run, mount) shows without the noise of process and web-process start-up.
//
//   node bench/page/pageload.mjs [reloads]     (after scripts/build; Xvfb when DISPLAY is unset)

import { median, start } from './common.mjs';

const reloads = Number(process.argv[2] ?? 30);
const { app } = await start('program');
try {
  const ready = () => app.driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('#app *')");
  const dcl = [];
  const load = [];
  for (let i = 0; i < reloads + 3; i++) {
    await app.driver.navigate().refresh();
    await app.driver.wait(ready, 20000);
    const t = await app.driver.executeScript(
      "const n = performance.getEntriesByType('navigation')[0]; return [n.domContentLoadedEventEnd, n.loadEventEnd];",
    );
    // The first few warm the caches.
    if (i >= 3) {
      dcl.push(t[0]);
      load.push(t[1]);
    }
  }
  const script = await app.driver.executeScript(
    "const s = performance.getEntriesByType('resource').find((e) => /index-DCCUKU_2/.test(e.name)); return s ? s.decodedBodySize || s.transferSize || 0 : 0;",
  );
  console.log(
    `page reload (median of ${reloads}): DOMContentLoaded ${median(dcl).toFixed(1)} ms, load event ${median(load).toFixed(1)} ms` +
      (script ? `, main script ${(script / 1000).toFixed(1)} kB` : ''),
  );
} finally {
  await app.stop();
}
