// Lint rules for the page, its development server link and this configuration.
// Formatting is Prettier's job, so the rules that would fight it are off.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig([
  globalIgnores(['dist/', 'node_modules/']),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    rules: {
      // A leading underscore marks a parameter kept for its position.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_' },
      ],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    // Preact's hooks (preact/hooks) follow the same rules as React's.
    extends: [reactHooks.configs.flat.recommended],
  },
  {
    files: ['vite.config.ts', 'eslint.config.js', 'dev/**/*.ts'],
    languageOptions: { globals: globals.node },
  },
  prettier,
]);
