import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import {
  TINY_PNG_BASE64,
  VERIFICATION_REFUSAL,
  failureOf,
  useFakeCloud,
} from '../../test-support/fakeCloud.js'
import OpenAIInterface from './OpenAIInterface.vue'
import { VERIFICATION_MESSAGE } from './openaiImages.js'

const page = useFakeCloud('sk-test')
beforeEach(() => {
  window.showOpenAIVerificationError = vi.fn()
})
afterAll(() => {
  delete window.showOpenAIVerificationError
})

const mountOpenAI = (modelValue) =>
  mount(OpenAIInterface, { props: { modelValue, isExecuting: false } })
const chosenSize = (wrapper) => wrapper.get('.size-dropdown').element.value

describe('OpenAI image sizes', () => {
  it.each([
    [
      'dall-e-3',
      ['1:1 Square (1024x1024)', '9:16 Portrait (1024x1792)', '16:9 Landscape (1792x1024)'],
    ],
    [
      'gpt-image-1',
      [
        '1:1 Square (1024x1024)',
        '2:3 Portrait (1024x1536)',
        '3:2 Landscape (1536x1024)',
        'Auto (Based on content)',
      ],
    ],
  ])('offers the sizes of %s under "Image Size:"', (model, labels) => {
    const wrapper = mountOpenAI(model)
    expect(wrapper.get('.option-row').text()).toContain('Image Size:')
    expect(wrapper.findAll('.size-dropdown option').map((o) => o.text())).toEqual(labels)
  })

  it('shows no size list for a text model and disables it while executing', async () => {
    const wrapper = mountOpenAI('gpt-4o')
    expect(wrapper.find('.size-dropdown').exists()).toBe(false)
    await wrapper.setProps({ modelValue: 'gpt-image-1', isExecuting: true })
    expect(wrapper.get('.size-dropdown').element.disabled).toBe(true)
  })

  // Each row: the model the component starts with, the size picked then, the models chosen
  // after it, and the size shown at the end.
  it.each([
    [
      'a new node whose first choice is gpt-image-1 keeps the portrait size',
      '',
      null,
      ['gpt-image-1'],
      '1024x1536',
    ],
    ['a node loaded with dall-e-3 starts square', 'dall-e-3', null, [], '1024x1024'],
    [
      'a node loaded with gpt-image-1 keeps the portrait size',
      'gpt-image-1',
      null,
      [],
      '1024x1536',
    ],
    [
      'choosing dall-e-3 makes the size square',
      'gpt-image-1',
      '1536x1024',
      ['dall-e-3'],
      '1024x1024',
    ],
    [
      'a text model in between makes any size square',
      'dall-e-3',
      '1792x1024',
      ['gpt-4o', 'dall-e-3'],
      '1024x1024',
    ],
    [
      'gpt-image-1 after dall-e-3 portrait takes its own portrait',
      'dall-e-3',
      '1024x1792',
      ['gpt-image-1'],
      '1024x1536',
    ],
    [
      'a square size carries over between the image models',
      'dall-e-3',
      '1024x1024',
      ['gpt-image-1'],
      '1024x1024',
    ],
    [
      'a landscape size dall-e-3 lacks turns portrait for gpt-image-1',
      'dall-e-3',
      '1792x1024',
      ['gpt-image-1'],
      '1024x1536',
    ],
  ])('%s', async (_, start, picked, then, expected) => {
    const wrapper = mountOpenAI(start)
    if (picked) await wrapper.get('.size-dropdown').setValue(picked)
    for (const model of then) await wrapper.setProps({ modelValue: model })
    expect(chosenSize(wrapper)).toBe(expected)
  })
})

describe('OpenAI image generation', () => {
  it('answers with the first image as a PNG data URL and the chosen size', async () => {
    page.cloud.answer('openai', { image: 'QUJD' })
    const wrapper = mountOpenAI('gpt-image-1')
    await wrapper.get('.size-dropdown').setValue('auto')
    const result = await wrapper.vm.generate('a cat', 'Draw: ')
    expect(result.text).toBe('Generated Image:\ndata:image/png;base64,QUJD')
    expect(result.isImage).toBe(true)
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'size'])
    expect(result.details).toMatchObject({ provider: 'openai', model: 'gpt-image-1', size: 'auto' })
    expect(page.cloud.requests).toHaveLength(1)
    expect(page.cloud.requests[0].path).toBe('/openai/v1/images/generations')
    expect(page.cloud.requests[0].body).toMatchObject({
      model: 'gpt-image-1',
      prompt: 'Draw: a cat',
      n: 1,
      size: 'auto',
    })
    expect(console.log).toHaveBeenCalledWith('Generating image with gpt-image-1 at size auto')
  })

  it('makes one second attempt through the OpenAI library when the first fails', async () => {
    page.cloud.answer(
      'openai',
      { status: 400, message: 'Invalid size for this model.' },
      { image: TINY_PNG_BASE64 },
    )
    const result = await mountOpenAI('dall-e-3').vm.generate('a dog')
    expect(result.text).toBe('Generated Image:\ndata:image/png;base64,' + TINY_PNG_BASE64)
    expect(page.cloud.requests).toHaveLength(2)
    const second = page.cloud.requests[1]
    expect(second.headers['x-stainless-lang']).toBe('js')
    expect(second.body).toEqual({
      model: 'dall-e-3',
      prompt: 'a dog',
      n: 1,
      size: '1024x1024',
      response_format: 'b64_json',
    })
    expect(console.log).toHaveBeenCalledWith('Trying direct API...')
    expect(window.showOpenAIVerificationError).not.toHaveBeenCalled()
  })

  it('reports the second failure and makes no third attempt', async () => {
    page.cloud.answer('openai', {
      status: 400,
      message: 'Your request was rejected by the safety system.',
    })
    const error = await failureOf(mountOpenAI('dall-e-3').vm.generate('x'))
    // The library's own form of the message: the status, then the service's text.
    expect(error.message).toBe('OpenAI Error: 400 Your request was rejected by the safety system.')
    expect(page.cloud.requests).toHaveLength(2)
  })

  // Which attempt meets the refusal, and how many requests it takes before the notice opens.
  it.each([
    ['gpt-image-1 refused at the first attempt', 'gpt-image-1', [{ verification: true }], 1],
    [
      'gpt-image-1 refused at the second attempt',
      'gpt-image-1',
      [{ status: 400 }, { verification: true }],
      2,
    ],
    [
      'dall-e-3 refused twice: the second attempt names it',
      'dall-e-3',
      [{ verification: true }],
      2,
    ],
  ])('%s opens the verification notice once', async (_, model, answers, requests) => {
    page.cloud.answer('openai', ...answers)
    const error = await failureOf(mountOpenAI(model).vm.generate('x'))
    expect(error.message).toBe('OpenAI Error: ' + VERIFICATION_MESSAGE)
    expect(window.showOpenAIVerificationError).toHaveBeenCalledTimes(1)
    expect(page.cloud.requests).toHaveLength(requests)
  })

  it('still fails with the verification message when no page installed the notice', async () => {
    delete window.showOpenAIVerificationError
    page.cloud.answer('openai', { verification: true })
    const error = await failureOf(mountOpenAI('gpt-image-1').vm.generate('x'))
    expect(error.message).toBe('OpenAI Error: ' + VERIFICATION_MESSAGE)
  })

  it('the refusal it meets is the one the service sends', () => {
    expect(VERIFICATION_REFUSAL).toContain('Your organization must be verified')
    expect(VERIFICATION_MESSAGE).toBe(
      'OpenAI Account Verification Required: To use the gpt-image-1 model, you need to verify your OpenAI ' +
        'organization. Please go to https://platform.openai.com/settings/organization/general and click ' +
        "'Verify Organization'. After verification, it may take up to 15 minutes for access to be granted.",
    )
  })
})
