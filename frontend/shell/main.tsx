// The page's entry point, run once per page load in both windows.
import './styles/global.css';
import './logger';
import './eventBus';
import './i18n';
import { boot } from './boot';

const container = document.getElementById('root');
if (container) boot(container, window.location.search);
