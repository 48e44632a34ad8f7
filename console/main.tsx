// Mounts the console into the entry page's root element.
const root = document.getElementById('root');
if (root) root.textContent = 'Varnholt';
