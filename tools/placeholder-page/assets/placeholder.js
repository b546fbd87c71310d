// Stands in for the user interface until its build lands in dist/.
const app = document.getElementById('app');
app.innerHTML = `
  <div class="card">
    <h1>Cobalt Relay</h1>
    <p>The user interface is not built yet.</p>
    <p>Route: <code id="route"></code></p>
  </div>`;
document.getElementById('route').textContent = location.pathname;
window.__PLACEHOLDER_READY__ = true;
