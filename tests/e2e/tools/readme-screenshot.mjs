// Draws docs/editor.png, the README's picture of the editor: a small chain run in the real window
// against the Ollama stand-in. Run it after a build: `bash scripts/readme-screenshot`.
import fs from 'node:fs';
import path from 'node:path';

import { until } from 'selenium-webdriver';

import { repoRoot, startApp, takePicture } from '../lib/app.js';
import {
  edge,
  fitView,
  openStoredFlow,
  pointOllamaAt,
  promptNode,
  sourceNode,
  waitForStillView,
} from '../lib/chain.js';
import { eventually, findInNode, textInNode } from '../lib/editor.js';
import { startFakeOllama } from '../fake-ollama.js';

const ARTICLE =
  'The city council voted on Tuesday to turn the old tram depot into a public library and ' +
  'workshop space. Work starts in spring; the building is to open in two years.';

const ANSWERS = [
  [/Summarise/, 'The council will turn the old tram depot into a library and workshop space, opening in two years.'],
  [/headline/, 'Old Tram Depot to Become City Library'],
];

const ollama = await startFakeOllama();
ollama.answer((body) => ({ text: ANSWERS.find(([pattern]) => pattern.test(body.prompt))?.[1] ?? 'Done.' }));
const app = await startApp();
try {
  await pointOllamaAt(app, ollama.address);
  await openStoredFlow(app, 'Council news', [
    sourceNode('article', 0, 40, ARTICLE),
    promptNode('summary', 640, 0, { promptTemplate: 'Summarise the article in one sentence.' }),
    promptNode('headline', 1560, 0, { promptTemplate: 'Write a headline for this summary.' }),
    edge('article', 'summary'),
    edge('summary', 'headline'),
  ]);
  const chain = await findInNode(app, 'summary', '.chain-btn');
  await app.driver.wait(until.elementIsEnabled(chain), 10000);
  await chain.click();
  await eventually(
    () => textInNode(app, 'headline', '.response-text'),
    (text) => text === ANSWERS[1][1],
    20000,
    'the headline node answered',
  );
  await fitView(app);
  await waitForStillView(app, 2000);
  // The run's toasts go before the picture is taken, so it shows the canvas alone.
  await eventually(
    () => app.driver.executeScript("return document.querySelector('.toast-container') === null"),
    (gone) => gone,
    10000,
    'the toasts gone',
  );
  const target = path.join(repoRoot, 'docs', 'editor.png');
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, await takePicture(app), 'base64');
  console.log(`wrote ${path.relative(repoRoot, target)}`);
} finally {
  await app.stop();
  await ollama.close();
}
