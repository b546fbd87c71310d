import './styles/main.css'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import router from './router/index.js'
import { startApp } from './bootstrap.js'
import { installBeforeClose } from './host/beforeClose.js'
import { pageEndedText } from './host/pageEnded.js'
import { leaveNotices } from './composables/leaveNotices.js'
import { takeBackOwed, takeInterruptedRuns } from './composables/useFlowStore.js'

// The dialog-service chunk imports this from the main bundle.
export { invoke } from './host/invoke.js'

// What the page before this one (a reload, or its process ended) could not store is sent again
// from here; the person is told that, which runs it took with it, and why it went when the host
// brought the application back after its process ended.
takeBackOwed()
leaveNotices().afterReload({
  ended: pageEndedText(window.__HOST_PAGE_ENDED__),
  interrupted: takeInterruptedRuns(),
})

const app = createApp(App)
app.use(createPinia())
app.use(router)

installBeforeClose(window, router, leaveNotices())
window.__HOST_INITIALIZED__ = false
startApp(app)
