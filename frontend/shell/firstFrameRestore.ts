// Inlined into index.html after the root element (see vitePlugins/inlineStart.ts): puts the kept
// first frame in place, then loads the page's own script.
import { startPage } from './firstFrame';

startPage();
