// Whether the user asked for reduced motion ("prefers-reduced-motion: reduce"), following changes.
import { useMediaQuery } from './useMediaQuery';

export const useReducedMotion = () => useMediaQuery('(prefers-reduced-motion: reduce)');
