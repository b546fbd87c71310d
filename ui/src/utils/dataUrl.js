const DATA_URL = /(data:image\/[^;]+;base64,[a-zA-Z0-9+/=]+)/
const BARE_BASE64 = /(base64,([a-zA-Z0-9+/=]+))/

// Makes the reader of an image data URL in a model's answer, logging under `prefix`.
export function makeDataUrlExtractor(prefix) {
  return function extractDataUrlFromText(text) {
    if (!text || typeof text !== 'string') return null
    try {
      const dataUrl = text.match(DATA_URL)
      if (dataUrl) {
        console.log(prefix + ' Found data URL in text')
        return dataUrl[1]
      }
      const base64 = text.match(BARE_BASE64)
      if (base64 && base64[2]) {
        console.log(prefix + ' Found base64 data in text')
        return 'data:image/png;' + base64[1]
      }
      console.log(prefix + ' No image data found in text')
      return null
    } catch (error) {
      console.error(prefix + ' Error extracting data URL:', error)
      return null
    }
  }
}
