// Validates a CycloneDX JSON document with the CycloneDX library's own strict JSON validator
// (the format's published schema, through Ajv). Exits 1 with the errors when it is not valid.
// usage: node validate.js FILE.cdx.json
'use strict'
const fs = require('fs')
const { Validation } = require('@cyclonedx/cyclonedx-library')

async function main (file) {
  const text = fs.readFileSync(file, 'utf8')
  const version = JSON.parse(text).specVersion
  const validator = new Validation.JsonStrictValidator(version)
  const errors = await validator.validate(text)
  if (errors !== null) {
    console.error(`${file}: not a valid CycloneDX ${version} document:`)
    console.error(JSON.stringify(errors, null, 2))
    process.exit(1)
  }
  console.log(`${file}: valid CycloneDX ${version}, strict JSON schema`)
}

main(process.argv[2]).catch((error) => { console.error(error); process.exit(2) })
