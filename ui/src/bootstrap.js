import { HOST_WORD, initHostPlugins } from './host/plugins.js'

// Runs the host plug-in step, records its outcome and mounts the application. The application
// is mounted whatever happens in the step.
export async function startApp(app) {
  console.log(`Starting ${HOST_WORD} plugin initialization...`)
  try {
    const initialized = await initHostPlugins()
    window.__HOST_INITIALIZED__ = initialized
    console.log(
      `${HOST_WORD} plugin initialization ${initialized ? 'successful' : 'failed or not applicable'}`,
    )
    app.mount('#app')
    console.log('Vue app mounted successfully')
  } catch (error) {
    console.error('Error during initialization:', error)
    app.mount('#app')
    console.log('Vue app mounted after initialization error')
  }
}
