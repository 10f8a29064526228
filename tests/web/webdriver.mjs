// A small client of WebDriver classic (the W3C protocol over HTTP), enough to drive a page: load
// it, give a file input a file, click, and run scripts. Every request has its own deadline.
import http from "node:http";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function request(port, method, path, body, deadlineMs) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: "127.0.0.1", port, method, path,
      headers: data ? {"content-type": "application/json", "content-length": data.length} : {},
    }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => {
        let parsed;
        try {
          parsed = JSON.parse(Buffer.concat(chunks).toString("utf8"));
        } catch {
          reject(new Error(`WebDriver ${method} ${path}: HTTP ${response.statusCode}, not JSON`));
          return;
        }
        const value = parsed.value;
        if (response.statusCode !== 200 || (value && value.error)) {
          reject(new Error(`WebDriver ${method} ${path}: ${value && value.error}: ` +
                           `${value && value.message}`));
        } else {
          resolve(value);
        }
      });
    });
    req.setTimeout(deadlineMs, () => req.destroy(new Error(
        `WebDriver ${method} ${path}: no answer in ${deadlineMs} ms`)));
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

export class WebDriverSession {
  constructor(port, id, deadlineMs) {
    this.port = port;
    this.id = id;
    this.deadlineMs = deadlineMs;
  }

  static async create(port, capabilities, deadlineMs = 120000) {
    const value = await request(port, "POST", "/session",
                                {capabilities: {alwaysMatch: capabilities}}, deadlineMs);
    const session = new WebDriverSession(port, value.sessionId, deadlineMs);
    await session.send("POST", "/timeouts", {script: deadlineMs, pageLoad: deadlineMs});
    return session;
  }

  send(method, path, body, deadlineMs = this.deadlineMs + 10000) {
    return request(this.port, method, `/session/${this.id}${path}`, body, deadlineMs);
  }

  goto(url) {
    return this.send("POST", "/url", {url});
  }

  async find(selector) {
    const value = await this.send("POST", "/element", {using: "css selector", value: selector});
    return value[ELEMENT];
  }

  async sendKeys(selector, text) {
    await this.send("POST", `/element/${await this.find(selector)}/value`, {text});
  }

  async click(selector) {
    await this.send("POST", `/element/${await this.find(selector)}/click`, {});
  }

  // Runs fn(...args) in the page and returns what it returns (or its promise resolves to).
  async evaluate(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn.toString()})(...arguments[0])).then(
        (value) => done({value: value === undefined ? null : value}),
        (error) => done({error: String(error && error.stack || error)}));`;
    const out = await this.send("POST", "/execute/async", {script, args: [args]});
    if (out && out.error !== undefined) throw new Error(`in the page: ${out.error}`);
    return out.value;
  }

  close() {
    return request(this.port, "DELETE", `/session/${this.id}`, undefined, 30000);
  }
}
