import { memo, useCallback, useRef, useState } from "react";
import type { ServiceInstance } from "../../api/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { DropdownMenu, type MenuEntry, type MenuItem } from "../../components/DropdownMenu";
import { HeartIcon, JsonIcon, LogsIcon, PlayIcon, RefreshIcon, StopIcon } from "../../components/icons";
import { actionTexts, type ServiceAction } from "./service-actions";
import { OpenServiceDialog } from "./OpenServiceDialog";
import { ServiceDetailPanel, hasDetails } from "./ServiceDetailPanel";
import { ServiceInfoRows, type InfoRow } from "./ServiceInfoRows";
import { StateBadge } from "./StateBadge";

export interface ServiceCardProps {
  service: ServiceInstance;
  lanIp?: string | null;
  onAction(action: ServiceAction, name: string): Promise<void>;
  onCheckHealth(name: string): void;
  onViewLogs?(name: string): void;
  onViewJson?(service: ServiceInstance): void;
  // The sync card's own menu items and rows.
  extraActions?: Omit<MenuItem, "disabled">[];
  extraRows?: InfoRow[];
}

function ServiceCardView({ service, lanIp, onAction, onCheckHealth, onViewLogs, onViewJson, extraActions, extraRows }: ServiceCardProps) {
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [confirming, setConfirming] = useState<ServiceAction | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [opening, setOpening] = useState(false);
  const label = service.label || service.name;
  const state = service.status.state.toLowerCase();

  // One action at a time: a further confirmation while one runs is ignored.
  const run = useCallback(
    async (action: ServiceAction) => {
      setConfirming(null);
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      try {
        await onAction(action, service.name);
      } catch (failure) {
        console.error("Failed to perform action:", failure);
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [onAction, service.name],
  );
  const cancel = useCallback(() => setConfirming(null), []);

  const entries: MenuEntry[] = [];
  const item = (entry: Omit<MenuItem, "disabled">) => entries.push({ ...entry, disabled: busy });
  if (state === "stopped" || state === "failed") {
    item({ key: "start", label: "Start", icon: <PlayIcon className="h-4 w-4 text-green-600" />, onSelect: () => setConfirming("start") });
  }
  if (state === "running") {
    item({ key: "stop", label: "Stop", className: "text-red-600", icon: <StopIcon />, onSelect: () => setConfirming("stop") });
    item({ key: "restart", label: "Restart", className: "text-red-600", icon: <RefreshIcon />, onSelect: () => setConfirming("restart") });
    item({ key: "health", label: "Check Health", className: "text-blue-600", icon: <HeartIcon />, onSelect: () => onCheckHealth(service.name) });
  }
  extraActions?.forEach(item);
  entries.push("separator");
  entries.push({ key: "logs", label: "View Logs", icon: <LogsIcon />, disabled: busy || !onViewLogs, onSelect: () => onViewLogs?.(service.name) });
  entries.push({ key: "json", label: "View JSON", icon: <JsonIcon />, disabled: busy || !onViewJson, onSelect: () => onViewJson?.(service) });

  const linkable = service.type === "static" && service.port != null && Boolean(lanIp);
  const texts = confirming ? actionTexts[confirming] : null;
  return (
    <article data-service={service.name}
      className={`flex flex-col rounded-lg border border-gray-200 bg-white p-4 shadow-sm ${expanded ? "min-h-[260px]" : "min-h-[180px]"}`}>
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <h3 className="truncate text-base font-semibold">
            {linkable ? (
              <button type="button" className="text-blue-700 hover:underline" title={`Click to access ${label}`} onClick={() => setOpening(true)}>
                {label}
              </button>
            ) : (
              label
            )}
          </h3>
          <p className="truncate text-xs text-gray-500">
            {service.name}
            {service.description ? ` • ${service.description}` : ""}
          </p>
        </div>
        <div className="flex items-center gap-1">
          <StateBadge state={service.status.state} />
          <DropdownMenu label={`Actions for ${label}`} entries={entries} />
        </div>
      </div>
      <div className="mt-3 flex-1">
        <ServiceInfoRows service={service} extraRows={extraRows} />
        {expanded && <ServiceDetailPanel service={service} />}
      </div>
      {hasDetails(service) && (
        <button type="button" className="mt-2 w-full text-center text-sm text-blue-700 hover:underline" onClick={() => setExpanded((was) => !was)}>
          {expanded ? "Show Less" : "Show More"}
        </button>
      )}
      {texts && (
        <ConfirmDialog open title={texts.title(label)} text={texts.text(label)} confirmText={texts.confirm}
          destructive={texts.destructive} onCancel={cancel} onConfirm={() => confirming && void run(confirming)} />
      )}
      {opening && linkable && (
        <OpenServiceDialog label={label} lanIp={lanIp!} port={service.port!} onClose={() => setOpening(false)} />
      )}
    </article>
  );
}

// An unchanged service object (the store keeps it when a poll brings nothing new) renders nothing.
export const ServiceCard = memo(ServiceCardView);
