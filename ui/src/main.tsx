import { render } from 'preact';
import { AppRoot } from './AppRoot';
import './styles/app.css';

render(<AppRoot />, document.getElementById('root')!);
