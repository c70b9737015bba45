// The background light and the glass of the pill, the phone chip and the dock, drawn in one WebGL
// canvas behind the page. It draws only when something moves: a step of the light ten times a
// second, the dock showing or hiding, a resize or a change of layout. Without WebGL it does
// nothing, and the style sheet's own background image and glass stay. On a software renderer it
// declines too, and marks the root `soft` so that the style sheet keeps its own light still:
// there every changed pixel is drawn by the main processor, and the drifting light alone would
// keep one or two cores busy.
import { Bridge } from './bridge.js';

(() => {
  const VERTEX = `
attribute vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
`;

  // tools/render-background renders bg.jpg with this very text: keep it one plain template
  // literal without substitutions.
  const LIGHT = `
precision highp float;
uniform vec2 uRes;
uniform float uTime;
uniform float uAmp;
uniform float uDpr;
uniform vec4 uRect[3];
uniform float uAlpha[3];

vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec2 mod289(vec2 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec3 permute(vec3 x) { return mod289(((x * 34.0) + 1.0) * x); }

// 2D simplex noise, roughly -1 to 1.
float snoise(vec2 v) {
  const vec4 C = vec4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);
  vec2 i = floor(v + dot(v, C.yy));
  vec2 x0 = v - i + dot(i, C.xx);
  vec2 i1 = (x0.x > x0.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  vec4 x12 = x0.xyxy + C.xxzz;
  x12.xy -= i1;
  i = mod289(i);
  vec3 p = permute(permute(i.y + vec3(0.0, i1.y, 1.0)) + i.x + vec3(0.0, i1.x, 1.0));
  vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);
  m = m * m;
  m = m * m;
  vec3 x = 2.0 * fract(p * C.www) - 1.0;
  vec3 h = abs(x) - 0.5;
  vec3 ox = floor(x + 0.5);
  vec3 a0 = x - ox;
  m *= 1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h);
  vec3 g;
  g.x = a0.x * x0.x + h.x * x0.y;
  g.yz = a0.yz * x12.xz + h.yz * x12.yw;
  return 130.0 * dot(m, g);
}

// A warm light high on the right and a copper glow below the bottom left, both wandering slowly.
vec3 light(vec2 px) {
  vec2 uv = px / uRes;
  float asp = uRes.x / uRes.y;
  vec2 p = vec2(uv.x * asp, uv.y);
  float t = uTime * 0.04;
  vec2 q = p + 0.32 * vec2(snoise(0.8 * p + vec2(t, -t)), snoise(0.8 * p + vec2(-t, t) + 5.2));
  float a = snoise(1.1 * q + t) * 0.5 + 0.5;
  float b = snoise(0.7 * q - 0.8 * t + 11.0) * 0.5 + 0.5;
  vec2 c1 = vec2(0.80 * asp + 0.07 * sin(2.1 * t), 0.92 + 0.05 * cos(1.7 * t));
  vec2 d1 = (p - c1) * vec2(0.85, 1.0);
  float l1 = exp(-3.6 * dot(d1, d1));
  vec2 d2 = (p - vec2(0.12 * asp, -0.05)) * vec2(0.8, 1.2);
  float l2 = exp(-4.5 * dot(d2, d2));
  vec3 col = vec3(0.027, 0.027, 0.039);
  col += vec3(1.0, 0.478, 0.239) * l1 * (0.06 + 0.14 * uAmp) * (0.6 + 0.5 * smoothstep(0.3, 0.9, a));
  col += vec3(1.0, 0.820, 0.541) * l1 * l1 * l1 * (0.03 + 0.08 * uAmp) * smoothstep(0.45, 1.0, b);
  col += vec3(0.353, 0.165, 0.078) * l2 * (0.18 + 0.14 * uAmp) * (0.4 + 0.6 * b);
  float v = length((uv - vec2(0.55)) * vec2(1.0, 1.2));
  return col * (1.0 - 0.7 * smoothstep(0.3, 1.0, v));
}

// Signed distance to a pill of half size b (corner radius half its height), negative inside.
float pill(vec2 p, vec2 b) {
  float r = b.y;
  vec2 q = abs(p) - b + r;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

// The outward normal, from the distances half a pixel to either side.
vec2 outward(vec2 p, vec2 b) {
  float e = 0.5 * uDpr;
  return normalize(vec2(pill(p + vec2(e, 0.0), b) - pill(p - vec2(e, 0.0), b),
                        pill(p + vec2(0.0, e), b) - pill(p - vec2(0.0, e), b)) + 1e-6);
}

// How deep into the bend: 1 at the rim, 0 deeper than 14 px inside.
float edgeOf(float d) { return 1.0 - smoothstep(0.0, 14.0 * uDpr, -d); }

void main() {
  vec2 px = gl_FragCoord.xy;
  vec3 base = light(px);

  // The shapes lie apart, so a pixel bends the light under one shape at most. Its three extra
  // samples of the light are taken once, here, rather than in the loop below: renderers that run
  // every branch (software ones) then pay four samples a pixel instead of ten.
  vec2 off = vec2(0.0);
  for (int i = 0; i < 3; i++) {
    if (uAlpha[i] < 0.003) continue;
    vec2 p = px - uRect[i].xy;
    float d = pill(p, uRect[i].zw);
    float edge = edgeOf(d);
    if (d <= 1.5 * uDpr && edge > 0.01) off = outward(p, uRect[i].zw) * edge * edge * 18.0 * uDpr;
  }
  vec3 bent = vec3(light(px + off).r, light(px + 1.06 * off).g, light(px + 1.12 * off).b);

  vec3 col = base;
  for (int i = 0; i < 3; i++) {
    float alpha = uAlpha[i];
    if (alpha < 0.003) continue;
    vec2 p = px - uRect[i].xy;
    vec2 b = uRect[i].zw;
    float d = pill(p, b);
    if (d > 0.0) {  // the drop shadow, 8 px down, outside the shape only
      float ds = pill(p + vec2(0.0, 8.0 * uDpr), b);
      col *= 1.0 - 0.35 * alpha * (1.0 - smoothstep(0.0, 18.0 * uDpr, ds));
    }
    if (d > 1.5 * uDpr) continue;
    vec2 n = outward(p, b);
    float edge = edgeOf(d);
    vec3 g = edge > 0.01 ? bent : base;
    g = 1.12 * g + vec3(0.018, 0.018, 0.019);
    g *= 1.0 - 0.15 * edge;  // a soft inner shadow across the bend
    float rim = 1.0 - smoothstep(0.0, 1.2 * uDpr, abs(d));
    g += rim * (0.06 + 0.22 * (0.5 + 0.5 * n.y)) * vec3(0.957, 0.945, 0.918);  // brighter on top
    float inside = 1.0 - smoothstep(-0.5 * uDpr, 0.5 * uDpr, d);
    col = mix(col, g, alpha * max(inside, rim));
  }

  // Dither against banding.
  float h = fract(sin(dot(px, vec2(12.9898, 78.233))) * 43758.5453);
  col += (h - 0.5) / 200.0;
  gl_FragColor = vec4(max(col, 0.0), 1.0);
}
`;

  // Renderers that draw on the main processor, by the names their drivers give.
  const SOFTWARE = /llvmpipe|softpipe|lavapipe|swiftshader|swrast|software|basic render|gdi generic/i;

  const root = document.documentElement;
  // The window's shell knows the renderer ('' where the display has no OpenGL); WebKit's own
  // WebGL gives every page the same made-up name, so its answer counts only without a shell.
  const shellRenderer = Bridge.renderer;
  const soft = () => root.classList.add('soft');
  if (shellRenderer !== null && (shellRenderer === '' || SOFTWARE.test(shellRenderer))) { soft(); return; }

  const canvas = document.createElement('canvas');
  canvas.id = 'glass';
  canvas.setAttribute('aria-hidden', 'true');
  let gl = null;
  try {
    gl = canvas.getContext('webgl', { antialias: false, alpha: false, powerPreference: 'low-power' });
  } catch { /* no WebGL: the style sheet's look stays */ }
  if (!gl) return;
  if (shellRenderer === null) {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    if (info && SOFTWARE.test(String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)))) {
      gl.getExtension('WEBGL_lose_context')?.loseContext();  // give its memory back at once
      soft();
      return;
    }
  }

  const compile = (type, source) => {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    return shader;
  };
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, LIGHT));
  gl.bindAttribLocation(program, 0, 'aPos');
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return;
  gl.useProgram(program);

  // One triangle that covers the whole canvas.
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

  const at = (name) => gl.getUniformLocation(program, name);
  const u = { res: at('uRes'), time: at('uTime'), dpr: at('uDpr'), rect: at('uRect'), alpha: at('uAlpha') };
  gl.uniform1f(at('uAmp'), 0.9);

  const reduce = matchMedia('(prefers-reduced-motion: reduce)');
  const shapes = ['.pill', '#phone', '#dock'].map((s) => document.querySelector(s));
  const dock = shapes[2];
  const rects = new Float32Array(12);
  const alpha = new Float32Array(3);
  const t0 = performance.now() - 20000;  // the light's clock starts at 20 s, the still frame's time
  let scale = 1;
  let moving = 0;       // dock transitions running
  let following = false;
  let queued = false;

  function measure() {
    shapes.forEach((el, i) => {
      const box = el && el.getBoundingClientRect();
      if (!box || box.width === 0) { alpha[i] = 0; return; }
      rects.set([(box.left + box.width / 2) * scale, canvas.height - (box.top + box.height / 2) * scale,
        box.width / 2 * scale, box.height / 2 * scale], i * 4);
      alpha[i] = parseFloat(getComputedStyle(el).opacity);
    });
  }

  // At most about 2.6 million canvas pixels and two per page pixel.
  function size() {
    const w = innerWidth;
    const h = innerHeight;
    scale = Math.min(devicePixelRatio || 1, 2, Math.sqrt(2.6e6 / (w * h)));
    canvas.width = Math.round(w * scale);
    canvas.height = Math.round(h * scale);
    gl.viewport(0, 0, canvas.width, canvas.height);
    measure();
  }

  function draw() {
    gl.uniform2f(u.res, canvas.width, canvas.height);
    gl.uniform1f(u.time, reduce.matches ? 20 : (performance.now() - t0) / 1000);
    gl.uniform1f(u.dpr, scale);
    gl.uniform4fv(u.rect, rects);
    gl.uniform1fv(u.alpha, alpha);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  // Layout changes: one measure and draw at the next frame, however many ask within it. While the
  // dock is followed that frame is drawn anyway.
  function request() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      if (moving === 0) { measure(); draw(); }
    });
  }

  function follow() {
    if (moving === 0) { following = false; return; }
    measure();
    draw();
    requestAnimationFrame(follow);
  }

  document.body.prepend(canvas);
  size();
  draw();
  root.classList.add('glass');

  addEventListener('resize', () => { size(); draw(); });
  const resized = new ResizeObserver(request);
  for (const el of shapes) if (el) resized.observe(el, { box: 'border-box' });  // padding counts too
  const classes = new MutationObserver(request);
  classes.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  // The dock's class shows and hides it; where it has no transitions (reduced motion) nothing
  // else would tell.
  if (dock) classes.observe(dock, { attributes: true, attributeFilter: ['class'] });
  reduce.addEventListener('change', draw);  // back to, or away from, the still frame

  if (dock) {
    // Only the dock's own transitions move it; its children's (the buttons') do not.
    dock.addEventListener('transitionstart', (e) => {
      if (e.target !== dock) return;
      moving++;
      if (moving === 1 && !following) { following = true; requestAnimationFrame(follow); }
    });
    const ended = (e) => {
      if (e.target !== dock) return;
      moving = Math.max(0, moving - 1);
      request();
    };
    dock.addEventListener('transitionend', ended);
    dock.addEventListener('transitioncancel', ended);
  }

  // The drift: a step of the light ten times a second, unless the page rests or the dock is
  // being followed (those frames already carry the time).
  const timer = setInterval(() => {
    if (reduce.matches || document.hidden || root.classList.contains('rest') || moving > 0) return;
    draw();
  }, 100);

  // A lost context (the graphics process gone) would leave a blank layer under glassless
  // surfaces: give the page back to the style sheet.
  canvas.addEventListener('webglcontextlost', () => {
    clearInterval(timer);
    resized.disconnect();
    classes.disconnect();
    root.classList.remove('glass');
    canvas.remove();
    moving = 0;
  });
})();
