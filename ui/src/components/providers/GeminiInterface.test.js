import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { failureOf, useFakeCloud } from '../../test-support/fakeCloud.js'
import GeminiInterface from './GeminiInterface.vue'

const page = useFakeCloud('gm-test')
const mountGemini = (modelValue) =>
  mount(GeminiInterface, { props: { modelValue, isExecuting: false } })

// The node binds the model both ways; this stands in for it.
async function choose(wrapper, model) {
  await wrapper.get('.model-selection select').setValue(model)
  await wrapper.setProps({ modelValue: model })
}

describe('Gemini response type', () => {
  it.each([
    ['gemini-2.0-flash', true],
    ['gemini-2.0-flash-lite-preview-02-05', false],
    ['gemini-2.5-flash-preview-04-17', false],
    ['gemini-2.0-flash-lite', false],
    ['gemini-1.5-pro', false],
    ['', false],
  ])('%s offers the response-type list: %s', (model, offered) => {
    const wrapper = mountGemini(model)
    const list = wrapper.find('.response-type-dropdown')
    expect(list.exists()).toBe(offered)
    if (offered) {
      expect(list.findAll('option').map((o) => [o.element.value, o.text()])).toEqual([
        ['text', 'Text Response'],
        ['image', 'Image Generation'],
      ])
      expect(list.element.value).toBe('text')
    }
  })

  it('goes back to text when a model is chosen, also on the way back', async () => {
    const wrapper = mountGemini('gemini-2.0-flash')
    await wrapper.get('.response-type-dropdown').setValue('image')
    await choose(wrapper, 'gemini-1.5-pro')
    await choose(wrapper, 'gemini-2.0-flash')
    expect(wrapper.get('.response-type-dropdown').element.value).toBe('text')
    expect(wrapper.emitted('update:modelValue')).toEqual([['gemini-1.5-pro'], ['gemini-2.0-flash']])
  })

  it('disables the list while executing and keeps its events from the canvas', async () => {
    const wrapper = mount(
      {
        components: { GeminiInterface },
        props: ['isExecuting'],
        template: `<div @mousedown="$emit('canvas')" @click="$emit('canvas')"><GeminiInterface model-value="gemini-2.0-flash" :is-executing="isExecuting" /></div>`,
      },
      { props: { isExecuting: false } },
    )
    await wrapper.get('.response-type-dropdown').trigger('mousedown')
    await wrapper.get('.response-type-dropdown').trigger('click')
    expect(wrapper.emitted('canvas')).toBeUndefined()
    await wrapper.setProps({ isExecuting: true })
    expect(wrapper.get('.response-type-dropdown').element.disabled).toBe(true)
  })
})

describe('Gemini image requests', () => {
  it('asks for an image with the fixed settings and answers with the inline data as PNG', async () => {
    page.cloud.answer('gemini', { text: 'Here it is', image: 'SU1H' })
    const wrapper = mountGemini('gemini-2.0-flash')
    await wrapper.get('.response-type-dropdown').setValue('image')
    const result = await wrapper.vm.generate('a boat', 'Draw ')
    expect(result).toMatchObject({
      text: 'Generated Image:\ndata:image/png;base64,SU1H',
      isImage: true,
      details: { provider: 'gemini', model: 'gemini-2.0-flash', size: '1024x1024' },
    })
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'size'])
    const [request] = page.cloud.requests
    expect(request.path).toBe('/gemini/v1beta/models/gemini-2.0-flash:generateContent')
    expect(request.body.contents).toEqual([{ role: 'user', parts: [{ text: 'Draw a boat' }] }])
    expect(request.body.generationConfig).toMatchObject({ temperature: 0.7, maxOutputTokens: 1000 })
    expect(request.body.generationConfig.responseModalities).toEqual(['TEXT', 'IMAGE'])
  })

  it('writes the PNG prefix whatever the image type of the part', async () => {
    page.cloud.answer('gemini', { image: 'SlBH', mimeType: 'image/jpeg' })
    const wrapper = mountGemini('gemini-2.0-flash')
    await wrapper.get('.response-type-dropdown').setValue('image')
    expect((await wrapper.vm.generate('x')).text).toBe(
      'Generated Image:\ndata:image/png;base64,SlBH',
    )
  })

  it('fails with "No image was generated" when the answer holds text only', async () => {
    page.cloud.answer('gemini', { text: 'I cannot draw that.' })
    const wrapper = mountGemini('gemini-2.0-flash')
    await wrapper.get('.response-type-dropdown').setValue('image')
    const error = await failureOf(wrapper.vm.generate('x'))
    expect(error.message).toBe('Gemini Error: No image was generated')
  })

  it('makes a text request for a model without the image capability', async () => {
    const wrapper = mountGemini('gemini-2.0-flash')
    await wrapper.get('.response-type-dropdown').setValue('image')
    // The node changes the model without going through this list.
    await wrapper.setProps({ modelValue: 'gemini-2.0-flash-lite' })
    const result = await wrapper.vm.generate('x')
    expect(result).toMatchObject({ isImage: false, text: 'Hello from the fake Gemini' })
    expect(page.cloud.requests[0].body.generationConfig).toEqual({})
  })
})
