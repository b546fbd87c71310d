// The provider libraries weigh several times the rest of the interface and build much of their
// state when loaded, so they stay out of the start-up script: the build puts this module in a
// chunk of its own, loaded on the first cloud generation.
export { experimental_generateImage as generateImage, generateText } from 'ai'
export { createAnthropic } from '@ai-sdk/anthropic'
export { createOpenAI } from '@ai-sdk/openai'
export { createPerplexity } from '@ai-sdk/perplexity'
export { GoogleGenerativeAI } from '@google/generative-ai'
export { default as OpenAI } from 'openai'
