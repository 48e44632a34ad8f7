// The one script module of the entry page: the console and its stylesheet.
import './assets/console.css';
import '../console/main';
