// The shell's own page while the real front end is not built: it proves the bridge end to end
// (a command call and its answer, the version query, the ready handshake) and shows the window.
const shell = window.__SORVANEL__;
const isBubble = new URLSearchParams(location.search).get('window') === 'bubble';

function afterPaint(fn) {
  requestAnimationFrame(() => requestAnimationFrame(fn));
}

async function startMain() {
  const greeting = document.getElementById('greeting');
  const version = document.getElementById('version');
  if (!shell) {
    greeting.textContent = '不在应用外壳中运行';
    return;
  }
  try {
    greeting.textContent = await shell.invoke('greet', { name: '世界' });
  } catch (e) {
    greeting.textContent = '调用失败: ' + e;
  }
  try {
    version.textContent = await shell.invoke('plugin:app|version');
  } catch (e) {
    version.textContent = '?';
  }
  await shell.ready();
  document.body.dataset.rendered = '1';
  afterPaint(() => shell.invoke('plugin:window|show').catch((e) => console.error('显示主窗口失败:', e)));
}

function startBubble() {
  document.body.classList.add('bubble');
  document.body.replaceChildren();
  const orb = document.createElement('div');
  orb.className = 'orb';
  orb.setAttribute('data-drag-region', '');
  orb.addEventListener('dblclick', () => shell && shell.emit('bubble:double-click', {}));
  document.body.append(orb);
  if (shell) shell.ready();
}

if (isBubble) startBubble();
else startMain();
