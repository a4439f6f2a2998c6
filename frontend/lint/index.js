// The lint packages, resolved from this workspace (see package.json).
export { default as js } from '@eslint/js';
export { default as tseslint } from 'typescript-eslint';
