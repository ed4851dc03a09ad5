// Reference language of the welcome table: every other language holds exactly these keys.
export const enUS = {
  fileImportHint: "Tessellar Studio is initializing. You can import your environment template once it's ready.",
}
