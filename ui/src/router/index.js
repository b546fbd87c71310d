import { createRouter, createWebHistory } from 'vue-router'
import HomeView from '../views/HomeView.vue'
import SessionsView from '../views/SessionsView.vue'
import EditorView from '../views/EditorView.vue'
import SettingsView from '../views/SettingsView.vue'
import HelpView from '../views/HelpView.vue'

// Pages are imported eagerly: the build carries one script bundle besides the dialog chunk.
export const routes = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/sessions', name: 'sessions', component: SessionsView },
  { path: '/editor', name: 'editor', component: EditorView },
  { path: '/settings', name: 'settings', component: SettingsView },
  { path: '/help', name: 'help', component: HelpView },
]

export function createAppRouter(history = createWebHistory('/')) {
  return createRouter({ history, routes })
}

export default createAppRouter()
