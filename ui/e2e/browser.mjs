import { chromium } from "playwright-core";
import { patienceMs } from "./wait.mjs";

// Debian's chromium, headless, without its background traffic.
export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update"],
  });
}

// Debian's chromium with one page whose content-security-policy violations are
// collected: from the console and from the document's own violation events.
export async function openBrowserPage() {
  const browser = await launchChromium();
  const page = await (await browser.newContext()).newPage();
  // Every step's wait is a deadline, not Playwright's 30 s: a busy machine renders slowly.
  page.setDefaultTimeout(patienceMs);
  page.setDefaultNavigationTimeout(patienceMs);
  const cspViolations = [];
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) cspViolations.push(message.text());
  });
  await page.exposeFunction("reportCspViolation", (text) => cspViolations.push(text));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) =>
      window.reportCspViolation(`${event.violatedDirective}: ${event.blockedURI}`),
    );
  });
  return { browser, page, cspViolations };
}
