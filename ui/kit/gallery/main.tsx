// The gallery page the kit's browser tests load: every component in the dark theme.
import { createRoot } from 'react-dom/client';

import { Gallery } from './Gallery';
import './gallery.css';

const root = document.getElementById('root');
if (!root) throw new Error('Gallery root is missing');
createRoot(root).render(<Gallery />);
