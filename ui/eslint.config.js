// ESLint for the page and its tests: ESLint's recommended rules and
// typescript-eslint's recommended type-checked ones, read through tsconfig.json.
// Formatting is Prettier's business (.prettierrc), not ESLint's.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // The host's failures are the back end's sentence as a plain string,
      // thrown and rejected as they are so that String(failure) shows it.
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      // Report fields name the words the engine sends today and still accept
      // any other (`'installs' | 'optional' | string`): the union documents them.
      '@typescript-eslint/no-redundant-type-constituents': 'off',
    },
  },
  {
    // Showing control characters as tokens means matching them.
    files: ['src/widgets/safe-text.ts'],
    rules: { 'no-control-regex': 'off' },
  },
  {
    files: ['test/**'],
    rules: {
      // expect(host.method) hands a mock over, not a method to call.
      '@typescript-eslint/unbound-method': 'off',
      // Fakes of the async host answer at once.
      '@typescript-eslint/require-await': 'off',
    },
  },
  {
    // This file is plain JavaScript outside tsconfig.json.
    files: ['**/*.js'],
    extends: [tseslint.configs.disableTypeChecked],
  },
);
