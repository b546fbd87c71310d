import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/**', 'screenshots/**'] },
  js.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      // Scripts sent into the page run there, so both sets of names are in scope.
      globals: { ...globals.node, ...globals.browser },
    },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
];
