import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    rules: {
      // Texts from outside (paths, names, core messages) are always shown as text.
      'vue/no-v-html': 'error',
      // View module names are fixed by the layout (App, error, settings …).
      'vue/multi-word-component-names': 'off',
    },
  },
]
