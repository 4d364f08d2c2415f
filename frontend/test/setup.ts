import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { i18n } from '../shell/i18n';

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  window.sessionStorage.clear();
  delete window.__SORVANEL__;
  document.documentElement.removeAttribute('data-skin');
  document.documentElement.removeAttribute('style');
  void i18n.changeLanguage('zh-CN');
});
