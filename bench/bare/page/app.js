// Mounts a small frame, then marks the first painted frame the way the launcher's page does.
const app = document.getElementById('app')
app.innerHTML = '<div class="frame"><nav class="side"></nav><main class="main"><h1>bare window</h1></main></div>'
requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('app-frame-painted')))
