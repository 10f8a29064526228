// The three browser engines the page is tested in, each behind the same small driver: Debian's
// Chromium and Firefox ESR through puppeteer-core (Firefox over WebDriver BiDi), and WebKitGTK's
// MiniBrowser through WebKitWebDriver under xvfb-run. None of them is downloaded. Each browser
// keeps its profile, its HOME and its downloads in the directory it is given.
//
//   driver.goto(url), driver.reload(), driver.choose(selector, file), driver.click(selector),
//   driver.evaluate(fn, ...args) (fn runs in the page; a promise is waited for),
//   driver.setWidth(px) (of the page's viewport, or the window's), driver.screenshot(selector)
//   (a PNG of the element, or in WebKit of the window with the element at its top),
//   driver.downloads (the directory a clicked link saves into), driver.close()
import {spawn} from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import {createRequire} from "node:module";
import path from "node:path";
import {WebDriverSession} from "./webdriver.mjs";

export const ENGINES = ["chromium", "firefox", "webkit"];

function onPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}

function required(found, what) {
  if (!found) throw new Error(`${what} not found (tools/install-deps web installs it)`);
  return found;
}

// Caches, crash reports, settings and temporary files go under HOME, the XDG directories and
// TMPDIR: the engine's own, not the user's (xvfb-run, ended by a signal, leaves its directory).
function homeEnv(dir) {
  const home = path.join(dir, "home");
  const tmp = path.join(dir, "tmp");
  fs.mkdirSync(home, {recursive: true});
  fs.mkdirSync(tmp, {recursive: true});
  return {...process.env, HOME: home, TMPDIR: tmp, XDG_CONFIG_HOME: path.join(home, ".config"),
          XDG_CACHE_HOME: path.join(home, ".cache"), XDG_DATA_HOME: path.join(home, ".local")};
}

const NAVIGATION_MS = 45000;

function puppeteerDriver(browser, page, downloads) {
  return {
    downloads,
    page,  // for what only puppeteer does: a phone's viewport, keys
    goto: (url) => page.goto(url, {timeout: NAVIGATION_MS}),
    reload: () => page.reload({timeout: NAVIGATION_MS}),
    setWidth: (width) => page.setViewport({width, height: 900}),
    async screenshot(selector) {
      return Buffer.from(await (await page.$(selector)).screenshot());
    },
    async choose(selector, file) {
      const input = await page.$(selector);
      await input.uploadFile(file);
    },
    click: (selector) => page.click(selector),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    close: () => browser.close(),
  };
}

async function launchChromium(puppeteer, dir) {
  const executablePath = process.env.CHROMIUM || required(onPath(["chromium", "chromium-browser"]),
                                                          "chromium");
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium's sandbox needs a user it can drop to; root has none to drop from.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath, headless: true, args, env: homeEnv(dir), userDataDir: path.join(dir, "profile"),
    protocolTimeout: 180000,
  });
  const downloads = path.join(dir, "downloads");
  fs.mkdirSync(downloads);
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", {behavior: "allow", downloadPath: downloads});
  const page = await browser.newPage();
  return puppeteerDriver(browser, page, downloads);
}

// Firefox's remote agent at times never reports the end of a navigation that changes the tab's
// process (from the first blank page, or from a page on disk to a served one), and answers nothing
// after it. So each driver stays on one kind of page, and Firefox is started again, from a new
// profile, when the navigation to the first page does not end; the test log says so.
async function launchFirefox(puppeteer, dir, firstUrl) {
  const executablePath = process.env.FIREFOX || required(onPath(["firefox-esr", "firefox"]),
                                                         "firefox-esr");
  const downloads = path.join(dir, "downloads");
  fs.mkdirSync(downloads);
  for (let attempt = 1; ; attempt++) {
    const browser = await puppeteer.launch({
      browser: "firefox", protocol: "webDriverBiDi", executablePath, headless: true,
      env: homeEnv(dir), userDataDir: path.join(dir, `profile-${attempt}`),
      protocolTimeout: NAVIGATION_MS,
      extraPrefsFirefox: {
        "browser.download.dir": downloads,
        "browser.download.folderList": 2,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.start_downloads_in_tmp_dir": false,
        "browser.download.alwaysOpenPanel": false,
        "browser.download.panel.shown": true,
      },
    });
    try {
      const [first] = await browser.pages();
      const page = first || await browser.newPage();
      await page.goto(firstUrl, {timeout: 30000});
      return puppeteerDriver(browser, page, downloads);
    } catch (error) {
      browser.process()?.kill("SIGKILL");
      if (attempt === 3) throw error;
      console.error(`# firefox, start ${attempt}: ${error.message}; starting it again`);
    }
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function miniBrowser() {
  if (process.env.MINIBROWSER) return process.env.MINIBROWSER;
  for (const lib of ["/usr/lib", ...fs.readdirSync("/usr/lib").map((d) => `/usr/lib/${d}`)]) {
    for (const api of ["webkit2gtk-4.1", "webkit2gtk-4.0", "webkitgtk-6.0"]) {
      const candidate = path.join(lib, api, "MiniBrowser");
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return required(null, "WebKitGTK's MiniBrowser (package webkit2gtk-driver)");
}

// Waits until the driver answers on its port, or the deadline passes.
async function driverUp(port, child, deadlineMs) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (up) return;
    if (Date.now() > end) throw new Error(`WebKitWebDriver did not listen in ${deadlineMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function launchWebKit(dir) {
  const driverPath = process.env.WEBKIT_WEBDRIVER || required(onPath(["WebKitWebDriver"]),
                                                              "WebKitWebDriver");
  const xvfbRun = required(onPath(["xvfb-run"]), "xvfb-run");
  const env = homeEnv(dir);
  // WebKitGTK saves a download into the user's download folder, or HOME when there is none.
  const downloads = env.HOME;
  const port = await freePort();
  // Its own process group, so that the X server and the browser end with it.
  const child = spawn(xvfbRun, ["-a", "-s", "-screen 0 1280x1024x24", driverPath, `--port=${port}`],
                      {env, detached: true, stdio: ["ignore", "ignore", "pipe"]});
  let log = "";
  child.stderr.on("data", (chunk) => {
    log = (log + chunk).slice(-4000);
  });
  const kill = () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
  };
  let session;
  try {
    await driverUp(port, child, 60000);
    session = await WebDriverSession.create(port, {
      browserName: "MiniBrowser",
      "webkitgtk:browserOptions": {binary: miniBrowser(), args: ["--automation"]},
    }, 180000);
  } catch (error) {
    kill();
    throw new Error(`${error.message}\n${log}`);
  }
  return {
    downloads,
    goto: (url) => session.goto(url),
    reload: () => session.send("POST", "/refresh", {}),
    // The element's role and name in the engine's accessibility tree.
    async computed(selector) {
      const id = await session.find(selector);
      return {role: await session.send("GET", `/element/${id}/computedrole`),
              label: await session.send("GET", `/element/${id}/computedlabel`)};
    },
    setWidth: (width) => session.send("POST", "/window/rect", {width, height: 900}),
    // What the window shows with the element at its top: a picture of an element taller than the
    // window at times never came.
    async screenshot(selector) {
      await session.evaluate((s) => document.querySelector(s).scrollIntoView(), selector);
      return Buffer.from(await session.send("GET", "/screenshot", undefined, 60000), "base64");
    },
    choose: (selector, file) => session.sendKeys(selector, file),
    click: (selector) => session.click(selector),
    evaluate: (fn, ...args) => session.evaluate(fn, ...args),
    async close() {
      try {
        await session.close();
      } finally {
        kill();
        await new Promise((resolve) => {
          if (child.exitCode !== null) resolve();
          else child.on("exit", resolve);
          setTimeout(resolve, 10000);
        });
      }
    },
  };
}

// nodeDir holds puppeteer-core (make web-node); dir is the engine's own, inside the test's. The
// driver starts on firstUrl and should stay on pages of its kind (on disk, or of one server).
export async function launch(engine, nodeDir, dir, firstUrl) {
  fs.mkdirSync(dir, {recursive: true});
  const puppeteer = createRequire(path.join(nodeDir, "package.json"))("puppeteer-core");
  const launchers = {
    chromium: () => launchChromium(puppeteer, dir),
    firefox: () => launchFirefox(puppeteer, dir, firstUrl),
    webkit: () => launchWebKit(dir),
  };
  if (!launchers[engine]) throw new Error(`no such engine: ${engine}`);
  const driver = Object.assign(await launchers[engine](), {name: engine});
  if (engine !== "firefox") await driver.goto(firstUrl);
  return driver;
}

// Waits for a clicked link's file: named name, size bytes long, no temporary file beside it.
export async function downloaded(driver, name, size, deadlineMs) {
  const file = path.join(driver.downloads, name);
  const end = Date.now() + deadlineMs;
  for (;;) {
    const partial = fs.readdirSync(driver.downloads).filter(
        (entry) => entry !== name && entry.startsWith(name) || /\.(part|crdownload)$/.test(entry));
    if (partial.length === 0 && fs.existsSync(file) && fs.statSync(file).size === size) {
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return bytes;
    }
    if (Date.now() > end) {
      throw new Error(`waited ${deadlineMs} ms for the download of ${name} (${size} bytes); ` +
                      `the folder holds ${fs.readdirSync(driver.downloads).join(", ")}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Clicks the link and returns the file it saves. Twice, on two busy cores, WebKit's automation
// started no download at all for a click (the third of a page, served); when nothing at all has
// appeared 20 s after the click, the link is clicked once more, and the test log says so.
export async function clickToDownload(driver, selector, name, size, deadlineMs) {
  await driver.click(selector);
  try {
    return await downloaded(driver, name, size, 20000);
  } catch (error) {
    const started = fs.readdirSync(driver.downloads).some((entry) => entry.startsWith(name));
    if (started) return downloaded(driver, name, size, deadlineMs);
    console.error(`# ${driver.name}: no download 20 s after a click on ${selector}; again`);
    await driver.click(selector);
    return downloaded(driver, name, size, deadlineMs);
  }
}
