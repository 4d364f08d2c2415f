// The page's entry point, run once per page load in both windows.
// Style sheet order: shared input and dialog classes first, then the theme.
import '../pages/components/NeuInput.css';
import '../pages/components/Modal.css';
import './styles/global.css';
import './logger';
import './eventBus';
import './i18n';
import { boot } from './boot';

const container = document.getElementById('root');
if (container) boot(container, window.location.search);
