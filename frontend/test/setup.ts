import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import { i18n } from '../shell/i18n';

// A loaded machine (parallel builds, CI) can take well over a second to settle a render.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete window.__SORVANEL__;
  document.documentElement.removeAttribute('data-skin');
  document.documentElement.removeAttribute('style');
  void i18n.changeLanguage('zh-CN');
});
