import { useMemo } from "react";
import { filterJson } from "../../lib/json-search";
import { JsonNode } from "./JsonNode";

export interface JsonViewerProps {
  data: unknown;
  defaultExpanded?: boolean;
  maxDepth?: number;
  searchTerm?: string;
  compact?: boolean;
}

// A collapsible tree of a JSON value, narrowed to the members matching the search term.
export function JsonViewer({ data, defaultExpanded = true, maxDepth = 3, searchTerm = "", compact = false }: JsonViewerProps) {
  const shown = useMemo(() => filterJson(data, searchTerm), [data, searchTerm]);
  return (
    <div className={`overflow-auto rounded-md border border-gray-200 bg-gray-50 p-3 font-mono text-xs ${compact ? "" : "min-h-[200px]"}`}>
      <JsonNode value={shown} depth={0} last expandByDefault={defaultExpanded} maxDepth={maxDepth} />
    </div>
  );
}
