import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { Button } from "../../components/Button";
import { Spinner } from "../../components/Spinner";
import { CopyIcon, SearchIcon } from "../../components/icons";
import { JsonViewer } from "../../components/viewers/JsonViewer";
import { copyText } from "../../lib/clipboard";

export interface JsonSheetBodyProps {
  title: string;
  subtitle: string;
  data: unknown;
  loading?: boolean;
  // Shown in place of the tree when there is no data.
  placeholder?: ReactNode;
  // Confirms a copy with this toast instead of the button's "Copied".
  copiedToast?: string;
}

// Title, search and copy above the JSON tree of a record.
export function JsonSheetBody({ title, subtitle, data, loading, placeholder, copiedToast }: JsonSheetBodyProps) {
  const [search, setSearch] = useState("");
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const hasData = data !== undefined && data !== null;

  const copy = async () => {
    if (!hasData || !(await copyText(JSON.stringify(data, null, 2)))) return;
    if (copiedToast) toast.success(copiedToast);
    else setCopied(true);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 px-5 pb-5">
      <header className="flex flex-wrap items-end gap-3 pr-8">
        <div className="min-w-0 flex-1">
          <h2 className="text-lg font-semibold">{title}</h2>
          <p className="truncate text-sm text-gray-500">{subtitle}</p>
        </div>
        <label className="relative flex items-center">
          <SearchIcon className="pointer-events-none absolute left-2 h-4 w-4 text-gray-400" />
          <input type="search" value={search} placeholder="Search JSON..." aria-label="Search JSON" onChange={(event) => setSearch(event.target.value)}
            className="w-64 rounded-md border border-gray-300 py-1.5 pl-8 pr-2 text-sm" />
        </label>
        <Button variant="outline" disabled={!hasData} onClick={() => void copy()}>
          <CopyIcon />
          {copied ? "Copied" : "Copy"}
        </Button>
      </header>
      <div className="min-h-0 flex-1 overflow-auto">
        {loading ? (
          <div className="flex justify-center p-8"><Spinner className="h-6 w-6" /></div>
        ) : hasData ? (
          <JsonViewer data={data} searchTerm={search} />
        ) : (
          placeholder
        )}
      </div>
    </div>
  );
}
