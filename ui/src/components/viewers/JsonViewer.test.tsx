import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { JsonViewer } from "./JsonViewer";

const data = {
  name: "web",
  port: 8080,
  enabled: true,
  note: null,
  tags: [],
  extra: {},
  level1: { level2: { level3: { deep: 1 } } },
  args: ["a", "b"],
};

const text = () => document.body.textContent;

describe("JSON viewer", () => {
  it("shows values with commas and expands containers above the maximum depth", () => {
    render(<JsonViewer data={data} />);
    for (const part of ['"name": "web",', '"port": 8080,', '"enabled": true,', '"note": null,', '"tags": [],', '"extra": {},']) {
      expect(text()).toContain(part);
    }
    // Depths 0, 1 and 2 open; the object at depth 3 shows its count.
    expect(text()).toContain('"level3": {1 keys}');
    expect(text()).toContain('"args": ["a","b"]');
    expect(screen.getByText('"web"').className).toContain("green");
  });

  it("toggles a container and shows its count while collapsed", () => {
    render(<JsonViewer data={{ args: ["a", "b", "c"] }} />);
    // Each toggle is named after its member, not just "Collapse".
    expect(screen.getAllByRole("button").map((toggle) => toggle.getAttribute("aria-label"))).toEqual([
      "Collapse the whole value",
      'Collapse "args"',
    ]);
    fireEvent.click(screen.getByRole("button", { name: 'Collapse "args"' }));
    expect(text()).toContain('"args": [3 items]');
    fireEvent.click(screen.getByRole("button", { name: 'Expand "args"' }));
    expect(text()).toContain('"a","b","c"');
  });

  it("starts collapsed when expansion by default is off, and narrows to the search", () => {
    const { unmount } = render(<JsonViewer data={data} defaultExpanded={false} />);
    expect(text()).toBe("{8 keys}");
    unmount();
    render(<JsonViewer data={data} searchTerm="deep" />);
    expect(text()).toBe('{"level1": {"level2": {"level3": {1 keys}}}}');
  });
});
